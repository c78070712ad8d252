"""Headless LibreOffice for the Calc add-in's tests, demo and benchmark.

Every soffice started here gets a profile of its own, a time limit, and is
ended by its process group when done, so that nothing is left running and
nothing hangs.
"""
import os
import pwd
import shlex
import re
import signal
import shutil
import socket
import subprocess
import tempfile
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


def as_nobody(home):
    """The prefix that runs a command as an unprivileged user with `home`."""
    return ['runuser', '-u', 'nobody', '--', 'env', 'HOME=' + home]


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
    """One soffice process and a connection to it.

    registered: the folder of an unpacked extension (its zanbok.rdb and
    zanbok.components), made known to soffice without installing it.
    profile: a profile to use (for an extension installed with unopkg);
    otherwise a fresh one in a temporary folder.
    home: run soffice as the profile's owner with this home (when we are
    root, as `nobody`: soffice run by another user would undo the profile's
    extension registrations).
    """

    def __init__(self, registered=None, profile=None, home=None, limit=240, memory=None,
                 display=None):
        self._tmp = tempfile.TemporaryDirectory(prefix='zanbok-office-')
        self.profile = profile or os.path.join(self._tmp.name, 'profile')
        # A TCP port, not a pipe: a pipe's name holds the user id of its creator.
        with socket.socket() as s:
            s.bind(('127.0.0.1', 0))
            port = s.getsockname()[1]
        connect = 'socket,host=127.0.0.1,port=%d;urp;' % port
        home = home or self._tmp.name
        args = [os.path.join(OFFICE, 'soffice'), '-env:UserInstallation=' + file_url(self.profile)]
        if registered:
            args += registration(registered)
        # display: a real window on that X display, as a person sees Calc.
        args += ([] if display else ['--headless', '--invisible']) + [
            '--norestore', '--nologo', '--nodefault', '--accept=' + connect]
        if os.getuid() == 0 and home != self._tmp.name:
            args = as_nobody(home) + args
        if memory:  # an address space limit: a runaway soffice fails, not the machine
            args = ['prlimit', '--as=%d' % memory, '--'] + args
        env = dict(os.environ, HOME=home, SAL_USE_VCLPLUGIN='gen' if display else 'svp')
        if display:
            env['DISPLAY'] = display
        self.exit_status = None
        # Started in its home: it may not enter the caller's folder.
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
                    raise RuntimeError('soffice did not start: ' + self._stderr())
                time.sleep(0.1)
        self.desktop = self.ctx.ServiceManager.createInstanceWithContext(
            'com.sun.star.frame.Desktop', self.ctx)

    def _stderr(self):
        try:
            return self._proc.stderr.read().decode(errors='replace')[-2000:]
        except Exception:
            return ''

    def load(self, path, hidden=True):
        doc = self.desktop.loadComponentFromURL(file_url(path), '_blank', 0,
                                                (prop('Hidden', hidden),))
        if doc is None:
            raise RuntimeError('Calc cannot open ' + path)
        return doc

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
        self._tmp.cleanup()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()


def store(doc, path, filter_name):
    doc.storeToURL(file_url(path), (prop('FilterName', filter_name), prop('Overwrite', True)))
    if not os.path.exists(path):
        raise RuntimeError('Calc wrote no ' + path)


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

def nobody_home():
    """A home for the unprivileged user that installs the extension: in /tmp,
    since that user may not reach a build tree under root's home."""
    home = tempfile.mkdtemp(prefix='zanbok-calc-home-')
    os.chmod(home, 0o755)
    if os.getuid() == 0:
        user = pwd.getpwnam('nobody')
        os.chown(home, user.pw_uid, user.pw_gid)
    return home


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
    user = as_nobody(home) if os.getuid() == 0 else []  # unopkg refuses root
    return run(user + ['sh', '-c', command], dict(os.environ, HOME=home), limit)
