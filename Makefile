# make run   - install what is missing, build, compute the demo sheet
# make calc-demo - the demo sheet in Calc with the extension: .ods and .png
# make calc-window - Calc in a real window (Xvfb): screenshots of the sheet and
#              the Function Wizard into docs/
# make test  - install what is missing, build, run every test
# make asan  - the same tests built with AddressSanitizer and UBSan
# make bench - build and run the benchmarks
# make calc-bench - cost per formula cell in Calc, ZANBOK's functions beside TRUNC,
#   and headless Calc beside zanbok calc on the same sheet
# make python-bench - one call and per element over 10^6 through the Python package,
#              and C2F's ratios to plain Python and to NumPy doing the same steps
# make gnumeric-install - the Gnumeric plugin for the user who runs it
# make gnumeric-bench - cost per formula cell in Gnumeric, ZANBOK's functions beside TRUNC
# make windows-test - cross-build ZANBOK.DLL and run its tests under Wine
#              (part of make test, except for the sanitizer preset)
# make web   - the page (HyperFormula with ZANBOK.wasm) served on localhost,
#              http://127.0.0.1:$(WEB_PORT)/ (WEB_PORT=8025 by default)
# make web-screenshot - the page in headless Chromium, with formulas typed
#              into it, photographed into docs/web-page.png
# make web-bench - per call in Node, per formula cell in HyperFormula beside
#              its own TRUNC, and the page's load time in Chromium
# make install [PREFIX=/usr/local] [DESTDIR=...] - install the command, module,
#              manual page, completion, Calc extension and Gnumeric plugin under
#              PREFIX; as root, what `make` built, building nothing
# make uninstall [PREFIX=/usr/local] [DESTDIR=...] - remove what make install put there
# make deb   - the Debian package, build/$(PRESET)/zanbok_VERSION_ARCH.deb

PRESET ?= dev
BUILD := build/$(PRESET)
PREFIX ?= /usr/local
# Calc with its graphical parts, so that the tests can show it in a real
# window on an X server of their own (xvfb), driven and photographed with
# xdotool and imagemagick; help2man makes the manual page, dpkg-dev the package;
# the python3 packages build and test the Python package offline (python3-dev
# with the headers its C extension is built with), gnumeric and
# its extra plugins (the Python loader) run the Gnumeric plugin; less is the
# command's pager, and tmux shows it on a terminal of a set size in the tests.
# clang-14 with lld-14, wasi-libc and the wasm32 builtins build ZANBOK.wasm;
# Node.js runs the npm package and its tests (npm comes with NodeSource's
# nodejs, and as a package of its own with Debian's), chromium the page's test.
PACKAGES := cmake ninja-build g++ make binutils pkg-config \
            libgtest-dev libgmock-dev libbenchmark-dev libffi-dev libcli11-dev libutf8proc-dev \
            g++-mingw-w64-x86-64-posix wine wine64 \
            libreoffice-calc libreoffice-dev python3-uno poppler-utils \
            xvfb xdotool imagemagick help2man man-db dpkg-dev \
            python3-venv python3-pip python3-setuptools python3-wheel python3-dev python3-numpy \
            python3-pandas python3-pytest gnumeric gnumeric-plugins-extra less tmux \
            clang-14 lld-14 wasi-libc libclang-rt-14-dev-wasm32 nlohmann-json3-dev \
            nodejs chromium $(if $(shell command -v npm),,npm)

.PHONY: all setup configure build test run calc-demo calc-window asan bench \
        calc-bench clean windows windows-test install uninstall deb python-bench gnumeric-install \
        gnumeric-bench web web-page web-screenshot web-bench

all: build

# Installs what is missing of $(1): a package counts as there once dpkg has
# unpacked it (tools/missing_packages.sh); apt-get waits for dpkg's lock.
define install_missing
	@missing=$$(sh tools/missing_packages.sh $(1)); \
	if [ -n "$$missing" ]; then \
	  if [ "$$(id -u)" = 0 ]; then \
	    echo "installing:" $$missing; \
	    apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq -o DPkg::Lock::Timeout=300 $$missing; \
	  else \
	    if command -v sudo > /dev/null; then \
	      echo "missing packages; install them with:"; echo "  sudo apt-get install -y" $$missing; \
	    else \
	      echo "missing packages; install them as root with:"; echo "  apt-get install -y" $$missing; \
	    fi; \
	    exit 1; \
	  fi; \
	fi
endef

# Debian 12's Node.js is 18; the npm package and Playwright need 20 or later.
# npm installs it from its registry as the package node (Node.js's own
# build) into /usr/local, ahead of /usr/bin on the PATH.
NODE_MINIMUM := 20
define node_recent
	@major=$$(node -p 'process.versions.node.split(".")[0]'); \
	if [ "$$major" -lt $(NODE_MINIMUM) ]; then \
	  if [ "$$(id -u)" = 0 ]; then \
	    echo "Node.js $$(node --version) is older than $(NODE_MINIMUM): installing node@$(NODE_MINIMUM) with npm"; \
	    npm install -g --no-fund --no-audit --loglevel=error node@$(NODE_MINIMUM) && \
	    [ "$$(PATH=/usr/local/bin:$$PATH node -p 'process.versions.node.split(".")[0]')" -ge $(NODE_MINIMUM) ]; \
	  else \
	    echo "Node.js $$(node --version) is older than $(NODE_MINIMUM); install a newer one as root with:"; \
	    echo "  npm install -g node@$(NODE_MINIMUM)"; \
	    exit 1; \
	  fi; \
	fi
endef

setup:
	$(call install_missing,$(PACKAGES))
	$(call node_recent)

configure: setup
	cmake --preset $(PRESET)

build: configure
	cmake --build --preset $(PRESET)

test: build
	ctest --preset $(PRESET)
ifneq ($(PRESET),asan)
	$(MAKE) windows-test
endif

# The DLL's build and tests do not depend on the Linux preset, so they run once.
windows: setup
	cmake --preset windows
	cmake --build --preset windows

windows-test: windows
	ctest --preset windows

# As root, install takes what the build folder holds and writes nothing there
# (it belongs to the user who built): a build missing or out of date is
# refused with the advice to run make first. cmake --install leaves its list
# of what it installed in the build folder; it moves to the prefix, where
# uninstall reads it.
MANIFEST = $(DESTDIR)$(PREFIX)/share/zanbok/install_manifest.txt

install:
	@if [ "$$(id -u)" != 0 ]; then $(MAKE) --no-print-directory build; \
	elif [ ! -f "$(BUILD)/build.ninja" ] || ninja -C "$(BUILD)" -n 2>/dev/null | grep -q '^\['; then \
	  echo "make install: $(BUILD) is not built or not up to date; run make first" \
	       "(as the user who builds), then make install as root"; \
	  exit 1; \
	fi
	cmake --install "$(BUILD)" --prefix "$(PREFIX)" --strip
	mkdir -p "$(DESTDIR)$(PREFIX)/share/zanbok"
	mv "$(BUILD)/install_manifest.txt" "$(MANIFEST)"

uninstall:
	sh packaging/uninstall.sh "$(MANIFEST)" "$(DESTDIR)" "$(PREFIX)"

deb: build
	cd $(BUILD) && cpack -G DEB

run: build
	$(BUILD)/bin/zanbok calc --format table examples/demo.csv

# Calc computes the demo with the extension; the picture goes through PDF.
calc-demo: build
	/usr/bin/python3 adapters/libreoffice/scripts/calc_demo.py $(BUILD)/adapters/libreoffice/oxt \
	  examples/demo.csv $(BUILD)/calc-demo.ods $(BUILD)/calc-demo.png

# The extension installed as docs/calc.md says, by a user whose profile was never
# started, in Calc's own window on an X server of its own.
calc-window: build
	/usr/bin/python3 adapters/libreoffice/scripts/calc_window.py $(BUILD)/zanbok.oxt \
	  examples/demo.csv docs/calc-sheet.png docs/calc-wizard.png docs/calc-functions.png

asan:
	$(MAKE) test PRESET=asan

bench: build
	$(BUILD)/bin/zanbok_bench
	$(BUILD)/bin/c_interface_bench
	$(BUILD)/bin/sheet_bench $(BUILD)/bin/zanbok

calc-bench: build
	/usr/bin/python3 adapters/libreoffice/bench/calc_bench.py $(BUILD)/adapters/libreoffice/oxt
	/usr/bin/python3 adapters/libreoffice/bench/calc_range_bench.py $(BUILD)/adapters/libreoffice/oxt
	/usr/bin/python3 adapters/libreoffice/bench/calc_sheet_bench.py $(BUILD)/adapters/libreoffice/oxt $(BUILD)/bin/zanbok
	$(BUILD)/bin/calc_addin_bench

# The package installed as docs/python.md says, into a venv of the build.
python-bench: build
	rm -rf $(BUILD)/python-bench
	/usr/bin/python3 -m venv --system-site-packages $(BUILD)/python-bench
	cd adapters/python && ZANBOK_LIBRARY_DIR=$(CURDIR)/$(BUILD)/bin \
	  $(CURDIR)/$(BUILD)/python-bench/bin/python3 -m pip install -q --no-build-isolation .
	cd $(BUILD)/python-bench && bin/python3 $(CURDIR)/adapters/python/bench/bench.py

GNUMERIC_VERSION = $(shell ssconvert --version 2>/dev/null | sed -n "s/.*version '\([0-9.]*\)'.*/\1/p")
GNUMERIC_PLUGIN_DIR ?= $(HOME)/.gnumeric/$(GNUMERIC_VERSION)/plugins/zanbok

gnumeric-install: build
	/usr/bin/python3 adapters/gnumeric/make_plugin.py --enable $(BUILD)/bin $(GNUMERIC_PLUGIN_DIR)

gnumeric-bench: build
	/usr/bin/python3 adapters/gnumeric/bench/gnumeric_bench.py $(BUILD)/bin

# The page's folder: the package as the build staged it, HyperFormula from
# the committed lock file.
WEB_PORT ?= 8025
WEB_JS := $(BUILD)/adapters/js
web-page: build
	ctest --preset $(PRESET) -R '^js.npm_ci$$' > /dev/null
	node adapters/js/page/stage.mjs $(WEB_JS)/page $(WEB_JS)/package $(WEB_JS)/dev/node_modules

web: web-page
	@echo "serving $(WEB_JS)/page on http://127.0.0.1:$(WEB_PORT)/ (Ctrl-C stops)"
	python3 -m http.server $(WEB_PORT) --bind 127.0.0.1 --directory $(WEB_JS)/page

web-screenshot: build
	ZANBOK_SCREENSHOT=$(CURDIR)/docs/web-page.png ctest --preset $(PRESET) -R '^js.(npm_ci|browser)$$'

web-bench: web-page
	ZANBOK_PACKAGE=$(WEB_JS)/package ZANBOK_NODE_MODULES=$(WEB_JS)/dev/node_modules \
	  ZANBOK_PAGE=$(WEB_JS)/page node adapters/js/bench/bench.mjs

clean:
	rm -rf build
