"""Headless LibreOffice for the Calc add-in's tests, demo and benchmark.

Every soffice started here gets a profile of its own, a time limit, and is
ended by its process group when done, so that nothing is left running and
nothing hangs.
"""
import os
import shlex
import re
import signal
import shutil
import socket
import subprocess
import threading
import time

import uno
from com.sun.star.beans import PropertyValue

OFFICE = '/usr/lib/libreoffice/program'
PREFIX = 'ORG.ZANBOK.CALC.ZANBOK.'    # how Calc names the add-in's functions in files
CALC_NAMES = {'MEDIAN': 'ORDEREDMEDIAN'}  # Calc's own MEDIAN wins over an add-in's

# Calc's error codes as its cells report them through getError(), by the
# names of the add-in layer's error values (calc_test checks the names against
# its table, zanbok_error_name).
ERRORS = {'ERR': 502, '#NUM!': 503, '#VALUE!': 519, '#REF!': 524, '#NAME?': 525,
          '#DIV/0!': 532}


# soffice and unopkg run as the user as_nobody.sh gives: as root, the
# unprivileged `nobody`, so that they can write nothing for all users (under
# /var/spool/libreoffice, /usr or /etc), only in their home.
AS_NOBODY = os.path.join(os.path.dirname(os.path.abspath(__file__)), 'as_nobody.sh')


def as_nobody(home):
    """The prefix that runs a command as that user, in `home` and with it as
    its home."""
    return ['sh', AS_NOBODY, 'run', home]


def nobody_home():
    """A new home for that user in /tmp, owned by it; the caller removes it."""
    return subprocess.run(['sh', AS_NOBODY, 'home'], check=True, capture_output=True,
                          text=True).stdout.strip()


def run(cmd, env, limit):
    """Runs a command with everything it starts, in its HOME (an unprivileged
    user may not enter the caller's folder); ends them all when the time
    limit passes (a timeout of subprocess.run would end only the first)."""
    proc = subprocess.Popen(cmd, env=env, start_new_session=True, cwd=env.get('HOME'),
                            stdout=subprocess.PIPE,
                            stderr=subprocess.PIPE, text=True)
    try:
        out, err = proc.communicate(timeout=limit)
    except subprocess.TimeoutExpired:
        os.killpg(proc.pid, signal.SIGKILL)
        out, err = proc.communicate()
        err += '\n(ended after %d s)' % limit
    return subprocess.CompletedProcess(cmd, proc.returncode, out, err)


def registration(unpacked):
    """The options that make an unpacked extension known to soffice."""
    return ['-env:URE_MORE_TYPES=<%s/types>* %s' % (file_url(OFFICE),
                                                   file_url(os.path.join(unpacked, 'zanbok.rdb'))),
            '-env:URE_MORE_SERVICES=<%s/services>* %s' % (
                file_url(OFFICE), file_url(os.path.join(unpacked, 'zanbok.components')))]


def prop(name, value):
    p = PropertyValue()
    p.Name = name
    p.Value = value
    return p


def file_url(path):
    return uno.systemPathToFileUrl(os.path.abspath(path))


class Office:
    """One soffice process and a connection to it, run as the user as_nobody.sh
    gives, with a folder of its own (`folder`, removed when it ends).

    registered: the folder of an unpacked extension (its zanbok.rdb and
    zanbok.components), made known to soffice without installing it; soffice
    reads a copy of it in its folder.
    profile: a profile to use (for an extension installed with unopkg);
    otherwise a fresh one in its folder.
    home: soffice's home, the profile owner's (that user's soffice and unopkg
    keep the profile's extension registrations); otherwise its folder.
    """

    def __init__(self, registered=None, profile=None, home=None, limit=240, memory=None,
                 display=None):
        self.folder = nobody_home()
        self._copies = 0
        try:
            self._start(registered, profile, home or self.folder, limit, memory, display)
        except BaseException:
            shutil.rmtree(self.folder, ignore_errors=True)
            raise

    def _start(self, registered, profile, home, limit, memory, display):
        self.profile = profile or os.path.join(self.folder, 'profile')
        # A TCP port, not a pipe: a pipe's name holds the user id of its creator.
        with socket.socket() as s:
            s.bind(('127.0.0.1', 0))
            port = s.getsockname()[1]
        connect = 'socket,host=127.0.0.1,port=%d;urp;' % port
        args = as_nobody(home) + [os.path.join(OFFICE, 'soffice'),
                                  '-env:UserInstallation=' + file_url(self.profile)]
        if registered:
            # Where soffice's user can read it: the build tree may lie in a
            # folder only its owner can enter.
            extension = os.path.join(self.folder, 'extension')
            shutil.copytree(registered, extension)
            args += registration(extension)
        # display: a real window on that X display, as a person sees Calc.
        args += ([] if display else ['--headless', '--invisible']) + [
            '--norestore', '--nologo', '--nodefault', '--accept=' + connect]
        if memory:  # an address space limit: a runaway soffice fails, not the machine
            args = ['prlimit', '--as=%d' % memory, '--'] + args
        env = dict(os.environ, HOME=home, SAL_USE_VCLPLUGIN='gen' if display else 'svp')
        if display:
            env['DISPLAY'] = display
        self.exit_status = None
        self._proc = subprocess.Popen(args, env=env, start_new_session=True, cwd=home,
                                      stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        self.pid = self._proc.pid
        # Whatever happens in the caller, soffice ends within its limit.
        self._timer = threading.Timer(limit, self.kill)
        self._timer.daemon = True
        self._timer.start()
        local = uno.getComponentContext()
        resolver = local.ServiceManager.createInstanceWithContext(
            'com.sun.star.bridge.UnoUrlResolver', local)
        deadline = time.monotonic() + 90
        while True:
            try:
                self.ctx = resolver.resolve('uno:' + connect + 'StarOffice.ComponentContext')
                break
            except Exception:
                if self._proc.poll() is not None or time.monotonic() > deadline:
                    self.kill()
                    self._timer.cancel()
                    raise RuntimeError('soffice did not start: ' + self._stderr())
                time.sleep(0.1)
        self.desktop = self.ctx.ServiceManager.createInstanceWithContext(
            'com.sun.star.frame.Desktop', self.ctx)

    def _stderr(self):
        try:
            return self._proc.stderr.read().decode(errors='replace')[-2000:]
        except Exception:
            return ''

    def _own_path(self, path):
        """A new path in soffice's folder for a file named as `path`."""
        self._copies += 1
        return os.path.join(self.folder, '%d-%s' % (self._copies, os.path.basename(path)))

    def load(self, path, hidden=True):
        """Opens a copy of the file in soffice's folder, owned by soffice's
        user: that user may not reach `path`, and Calc opens a file it may
        not write read-only."""
        copy = self._own_path(path)
        shutil.copyfile(path, copy)
        if os.getuid() == 0:
            owner = os.stat(self.folder)
            os.chown(copy, owner.st_uid, owner.st_gid)
        doc = self.desktop.loadComponentFromURL(file_url(copy), '_blank', 0,
                                                (prop('Hidden', hidden),))
        if doc is None:
            raise RuntimeError('Calc cannot open ' + path)
        return doc

    def store(self, doc, path, filter_name):
        """Writes the document to `path` by way of soffice's folder, since
        soffice's user may not write where `path` lies."""
        own = self._own_path(path)
        doc.storeToURL(file_url(own), (prop('FilterName', filter_name), prop('Overwrite', True)))
        if not os.path.exists(own):
            raise RuntimeError('Calc wrote no ' + path)
        shutil.copyfile(own, path)

    def new(self, hidden=True):
        return self.desktop.loadComponentFromURL('private:factory/scalc', '_blank', 0,
                                                 (prop('Hidden', hidden),))

    def kill(self):
        if self._proc.poll() is None:
            try:
                os.killpg(self._proc.pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
        self._proc.wait()

    def close(self):
        """Ends soffice as a person's Calc ends; exit_status tells how it went
        (0, or what it died of: a fault at exit is a fault too)."""
        try:
            self.desktop.terminate()
        except Exception:
            pass  # the connection ends with the process
        try:
            self.exit_status = self._proc.wait(timeout=60)
        except subprocess.TimeoutExpired:
            self.exit_status = 'no exit within 60 s'
        self.kill()
        self._timer.cancel()
        shutil.rmtree(self.folder, ignore_errors=True)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()


def best_recalculation(doc, times):
    """The shortest of `times` recalculations of the whole document, in seconds."""
    best = None
    for _ in range(times):
        start = time.perf_counter()
        doc.calculateAll()
        elapsed = time.perf_counter() - start
        best = elapsed if best is None else min(best, elapsed)
    return best


def cell_result(cell):
    """A formula cell's result: ('error', code), ('value', float) or ('text', str)."""
    error = cell.getError()
    if error:
        return ('error', error)
    if cell.getPropertyValue('FormulaResultType2') == 2:  # com.sun.star.sheet.FormulaResult.STRING
        return ('text', cell.getString())
    return ('value', cell.getValue())


_TOKEN = re.compile(r'(?P<text>"(?:[^"]|"")*")|(?P<name>\b[A-Z][A-Z0-9]*(?=\())'
                    r'|(?P<ref>\b[A-Z]{1,3}\d+(?::[A-Z]{1,3}\d+)?\b)|(?P<comma>,)')


def calc_formula(formula, odf=False):
    """A formula of the zanbok command as Calc reads it: through the API
    (English names, ';' between arguments), or in an ODF file (the add-in's
    programmatic names and [.A1:.B2] references)."""
    def token(m):
        if m.group('name'):
            name = CALC_NAMES.get(m.group('name'), m.group('name'))
            return PREFIX + name if odf else name
        if m.group('ref') and odf:
            return '[' + ':'.join('.' + part for part in m.group('ref').split(':')) + ']'
        if m.group('comma'):
            return ';'
        return m.group(0)
    body = formula[1:] if formula.startswith('=') else formula
    return ('of:=' if odf else '=') + _TOKEN.sub(token, body)


# A CSV field that the zanbok command reads as a number.
NUMBER = re.compile(r'[+-]?(\d+\.?\d*|\.\d+)([eE][+-]?\d+)?$')


def fill(sheet, rows):
    """The cells of a CSV sheet into a Calc sheet, as the zanbok command reads
    them: formulas as formulas, numbers as numbers, anything else as text."""
    for r, row in enumerate(rows):
        for c, text in enumerate(row):
            cell = sheet.getCellByPosition(c, r)
            if text.startswith('='):
                cell.setFormula(calc_formula(text))
            elif NUMBER.match(text.strip()):
                cell.setValue(float(text))
            elif text:
                cell.setString(text)

SOURCE = os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', '..', '..')
# The page whose install lines the tests run as they stand.
CALC_PAGE = os.path.join(SOURCE, 'docs', 'calc.md')


def readme_commands(marker, package):
    """The shell lines of Calc's page's block after `<!-- marker -->`, with
    its package path replaced by `package` and any sudo dropped (we are the
    administrator, or the user, already)."""
    with open(CALC_PAGE, encoding='utf-8') as f:
        text = f.read()
    block = text.split('<!-- %s -->' % marker, 1)[1].split('```sh\n', 1)[1].split('```', 1)[0]
    lines = []
    for line in block.splitlines():
        line = line.split(' #', 1)[0].strip()
        if line.startswith('sudo '):
            line = line[len('sudo '):]
        if line:
            lines.append(line.replace('build/dev/zanbok.oxt', shlex.quote(package)))
    return lines


def user_profile(home):
    """Where soffice and unopkg keep a user's profile when told nothing."""
    return os.path.join(home, '.config', 'libreoffice', '4')


def as_user(home, command, limit=180):
    """A shell line run as the unprivileged user with `home`, in it."""
    return run(as_nobody(home) + ['sh', '-c', command], dict(os.environ, HOME=home), limit)
