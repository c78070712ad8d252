// The time each phase of a calc run takes, for --times to tell.
#pragma once

#include <string>

namespace zanbok {

// Starts keeping the phases' times, the first from now; until it is called,
// phase_done does nothing.
void keep_phase_times();
// The phase `name` ends now: its time runs from the end of the one before.
// Called on the thread that runs the command.
void phase_done(const char *name);
// The phases kept so far, "read 12 ms, fields 50 ms, ..., 275 ms in all";
// empty when none were kept.
std::string phase_times();

} // namespace zanbok
