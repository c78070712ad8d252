"""Calc in a real window, as a person meets it: an X server of its own (Xvfb),
the extension installed with the line of docs/calc.md by an unprivileged user whose
profile was never started, the demo sheet with a ZANBOK formula in the formula
bar, and the Function Wizard on that formula: its page of the function's
description and arguments, and its page of categories and functions. Writes
three screenshots.

  calc_window.py ZANBOK.oxt SHEET.csv SHEET.png WIZARD.png FUNCTIONS.png
"""
import csv
import os
import shutil
import signal
import subprocess
import sys
import time

import office

SIZE = (1280, 800)
SELECTED = 'B21'  # =CENTER("Hello", A1:C1)


def free_display():
    for n in range(90, 300):
        if not os.path.exists('/tmp/.X11-unix/X%d' % n) and not os.path.exists('/tmp/.X%d-lock' % n):
            return n
    raise RuntimeError('no free X display')


def start_x(home):
    """Xvfb as the user soffice runs as, with `home`: as root it would write
    its compiled keymaps into /var/lib/xkb."""
    n = free_display()
    # Local connections only, and open to the unprivileged user that runs Calc.
    xvfb = subprocess.Popen(office.as_nobody(home) + ['Xvfb', ':%d' % n, '-screen', '0',
                                                      '%dx%dx24' % SIZE, '-nolisten', 'tcp', '-ac'],
                            start_new_session=True, cwd=home,
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    deadline = time.monotonic() + 30
    while not os.path.exists('/tmp/.X11-unix/X%d' % n):
        if xvfb.poll() is not None or time.monotonic() > deadline:
            os.killpg(xvfb.pid, signal.SIGKILL)
            xvfb.wait()
            raise RuntimeError('Xvfb did not start')
        time.sleep(0.1)
    return xvfb, ':%d' % n


def shoot(display, path):
    subprocess.run(['import', '-display', display, '-window', 'root', path], check=True,
                   timeout=60)


def xdotool(display, *args):
    return subprocess.run(['xdotool'] + list(args), env=dict(os.environ, DISPLAY=display),
                          capture_output=True, text=True, timeout=30)


def click_functions_tab(display):
    """A click on the wizard's first tab, at its place in the dialog."""
    found = xdotool(display, 'search', '--onlyvisible', '--name', 'Function Wizard')
    for wid in found.stdout.split()[:1]:
        geometry = xdotool(display, 'getwindowgeometry', '--shell', wid).stdout
        at = dict(line.split('=', 1) for line in geometry.split())
        xdotool(display, 'mousemove', str(int(at['X']) + 36), str(int(at['Y']) + 16),
                'click', '1')


def main(oxt, sheet_csv, sheet_png, wizard_png, functions_png):
    with open(sheet_csv, newline='', encoding='utf-8') as f:
        rows = list(csv.reader(f))
    home = office.nobody_home()
    xvfb, display = start_x(home)
    try:
        package = os.path.join(home, 'zanbok.oxt')
        shutil.copy(oxt, package)
        for line in office.readme_commands('calc-install', package):
            done = office.as_user(home, line)
            if done.returncode != 0:
                sys.exit('%s failed: %s %s' % (line, done.stdout, done.stderr))
        with office.Office(profile=office.user_profile(home), home=home, display=display) as lo:
            # A first window may take a while to come (none at once when the
            # machine is busy): asked again for up to half a minute.
            doc = None
            for _ in range(30):
                doc = lo.new(hidden=False)
                if doc is not None:
                    break
                time.sleep(1)
            if doc is None:
                sys.exit('Calc opened no window')
            window = doc.CurrentController.Frame.ContainerWindow
            window.setPosSize(0, 0, SIZE[0], SIZE[1], 15)
            sheet = doc.Sheets.getByIndex(0)
            office.fill(sheet, rows)
            doc.calculateAll()
            for c in range(max(len(row) for row in rows)):
                sheet.Columns.getByIndex(c).OptimalWidth = True
            doc.CurrentController.select(sheet.getCellRangeByName(SELECTED))
            time.sleep(3)
            shoot(display, sheet_png)
            # The Function Wizard on the selected formula (Ctrl+F2), as a
            # person opens it; it is modal, so a key press, not a UNO call.
            found = xdotool(display, 'search', '--onlyvisible', '--name', 'LibreOffice Calc')
            for wid in found.stdout.split():
                xdotool(display, 'windowfocus', '--sync', wid)
            xdotool(display, 'key', 'ctrl+F2')
            time.sleep(4)
            shoot(display, wizard_png)
            # Its Functions page: the category and the function list beside
            # the function's description and arguments.
            click_functions_tab(display)
            time.sleep(2)
            shoot(display, functions_png)
            xdotool(display, 'key', 'Escape')
            time.sleep(1)
            doc.close(True)
        print('wrote', sheet_png, wizard_png, 'and', functions_png)
    finally:
        shutil.rmtree(home, ignore_errors=True)
        # Ended so that it takes its socket and lock file away.
        os.killpg(xvfb.pid, signal.SIGTERM)
        try:
            xvfb.wait(timeout=10)
        except subprocess.TimeoutExpired:
            os.killpg(xvfb.pid, signal.SIGKILL)
            xvfb.wait()


if __name__ == '__main__':
    if len(sys.argv) != 6:
        sys.exit(__doc__)
    main(*sys.argv[1:])
