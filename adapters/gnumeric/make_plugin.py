#!/usr/bin/env python3
"""Writes the ZANBOK plugin for Gnumeric into a folder: plugin.xml (its
function list made from the module's directory and the help table),
zanbok_gnumeric.py, the licence (LICENSE), and the zanbok package with the
libraries it calls and its C extension.

    make_plugin.py [--enable] LIBRARY_DIR PLUGIN_DIR

LIBRARY_DIR is where the build put libzanbok.so, ZANBOK.so, the stand-ins and
the package's C extension for the Python that runs this one, the Python whose
library Gnumeric's loader runs (build/dev/bin). `make gnumeric-install` writes
the plugin for the user who runs it, into ~/.gnumeric/<version>/plugins/zanbok.
"""
import ast
import os
import pathlib
import shutil
import subprocess
import sys
import sysconfig
from xml.sax.saxutils import escape

HERE = pathlib.Path(__file__).resolve().parent
PACKAGE = HERE.parent / "python" / "zanbok"
LIBRARIES = ["libzanbok.so", "ZANBOK.so", "libQPW.so", "libKERNEL.so", "libzanbok_loader.so"]
EXTENSION = "_ext" + sysconfig.get_config_var("EXT_SUFFIX")  # zanbok._ext for this Python

PLUGIN_XML = """<?xml version="1.0" encoding="UTF-8"?>
<plugin id="ZANBOK">
  <information>
    <name>ZANBOK</name>
    <description>The ZANBOK worksheet functions: {names}.</description>
  </information>
  <loader type="Gnumeric_PythonLoader:python">
    <attribute value="zanbok_gnumeric" name="module_name"/>
  </loader>
  <services>
    <service type="function_group" id="zanbok">
      <category>ZANBOK</category>
      <functions>
{functions}
      </functions>
    </service>
  </services>
</plugin>
"""


PLUGIN_IDS = ["Gnumeric_PythonLoader", "ZANBOK"]


def active_plugins(key):
    shown = subprocess.run(["gsettings", "get", *key], check=True, capture_output=True,
                           text=True).stdout.strip()
    return ast.literal_eval(shown.removeprefix("@as "))


def enable():
    """Adds the loader and the plugin to Gnumeric's active plugins, and says
    so only when the setting was kept (without a session bus it is not)."""
    key = ["org.gnome.gnumeric.plugins", "active"]
    try:
        active = active_plugins(key)
        wanted = active + [i for i in PLUGIN_IDS if i not in active]
        subprocess.run(["gsettings", "set", *key, str(wanted)], check=True, capture_output=True)
        if active_plugins(key) == wanted:
            print("enabled in Gnumeric's settings:", ", ".join(PLUGIN_IDS))
            return
    except (OSError, subprocess.CalledProcessError, ValueError, SyntaxError):
        pass
    print("enable 'Python plugin loader' and 'ZANBOK' under Gnumeric's Tools > Plug-ins")


def main(argv):
    enabling = "--enable" in argv
    argv = [a for a in argv if a != "--enable"]
    if len(argv) != 3:
        sys.exit(__doc__)
    libraries, plugin = pathlib.Path(argv[1]), pathlib.Path(argv[2])
    missing = [name for name in LIBRARIES + [EXTENSION] if not (libraries / name).is_file()]
    if missing:
        sys.exit(f"{libraries} lacks {', '.join(missing)}: run make first")
    shutil.rmtree(plugin / "zanbok", ignore_errors=True)
    (plugin / "zanbok" / "lib").mkdir(parents=True)
    for source in PACKAGE.glob("*.py"):
        shutil.copy2(source, plugin / "zanbok" / source.name)
    for name in LIBRARIES:
        shutil.copy2(libraries / name, plugin / "zanbok" / "lib" / name)
    shutil.copy2(libraries / EXTENSION, plugin / "zanbok" / EXTENSION)
    shutil.copy2(HERE.parents[1] / "LICENSE", plugin / "LICENSE")
    module = (HERE / "zanbok_gnumeric.py").read_text(encoding="utf-8")
    # Where it will be found: under DESTDIR for a package, the path without it.
    recorded = str(plugin.resolve())
    destdir = os.path.abspath(os.environ["DESTDIR"]) if os.environ.get("DESTDIR") else None
    if destdir and recorded.startswith(destdir + "/"):
        recorded = recorded[len(destdir):]
    module = module.replace("\nPLUGIN_DIR = None\n", f"\nPLUGIN_DIR = {recorded!r}\n", 1)
    (plugin / "zanbok_gnumeric.py").write_text(module, encoding="utf-8")
    # The names as the plugin offers them, from the package just copied.
    names = subprocess.run(
        [sys.executable, "-c",
         "import zanbok; print(' '.join(f.spreadsheet_name for f in "
         "zanbok.module.functions.values() if f.description))"],
        cwd=plugin, check=True, capture_output=True, text=True).stdout.split()
    functions = "\n".join(f'        <function name="{escape(n.lower())}"/>' for n in names)
    (plugin / "plugin.xml").write_text(
        PLUGIN_XML.format(names=escape(", ".join(names)), functions=functions), encoding="utf-8")
    print(f"ZANBOK plugin for Gnumeric written to {plugin} ({len(names)} functions)")
    if enabling:
        enable()


if __name__ == "__main__":
    main(sys.argv)
