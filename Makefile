# make run   build and play the bundled demo from data/
# make test  build and run every test, in the optimised and the sanitizer configuration (and
#            ruo-unzip's under ThreadSanitizer too)
# make tsan  build ruo-unzip and its tests with ThreadSanitizer and run them
# make fuzz  run every fuzz harness (FUZZ_SECONDS each, default 600)
# make install [PREFIX=/usr/local] [DESTDIR=]   install the programs, the demo, man pages, ...
# make uninstall                                remove exactly what the last make install put
# make deb   build the Debian package build/deb/ruo_<version>_<arch>.deb (and run lintian on it)
# make web   build the page in build/web-cmake/web (WebAssembly, with Debian's emscripten)
# make format        clang-format every C++ source in place; make format-check fails on any
#                    file that is not formatted
# make check-layers  fail on an #include that the layers table of docs/architecture.md does
#                    not allow

JOBS ?= $(shell nproc)
CMAKE_FLAGS ?=
# A plain build leaves out the parts whose libraries are missing (and says which); make test
# builds them all, and stops where a library is missing.
REQUIRE_ALL ?= OFF
test: REQUIRE_ALL = ON
CMAKE_FLAGS += -DRUO_REQUIRE_ALL=$(REQUIRE_ALL)
ifeq ($(CI),true)
CMAKE_FLAGS += -DRUO_WERROR=ON
endif

RELEASE := build/release
SANITIZE := build/sanitize
TSAN := build/tsan
FUZZ_SECONDS ?= 600
PREFIX ?= /usr/local
DEB := build/deb
WEB_BUILD := build/web-cmake
# Debian's emscripten runs its tools with the system's Node.js modules.
EMSCRIPTEN_ENV := NODE_PATH=/usr/share/nodejs

.PHONY: run test deps configure build build-sanitize build-tsan tsan fuzz clean format format-check \
        web web-test check-layers \
        install uninstall deb

deps:
	@scripts/deps.sh

configure: deps
	@cmake -S . -B $(RELEASE) -DCMAKE_BUILD_TYPE=Release $(CMAKE_FLAGS) >/dev/null

build: configure
	@cmake --build $(RELEASE) -j $(JOBS)

build-sanitize: deps
	@cmake -S . -B $(SANITIZE) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DRUO_SANITIZE=ON $(CMAKE_FLAGS) >/dev/null
	@cmake --build $(SANITIZE) -j $(JOBS)

# Only ruo and what it links: the tests and benches are built by `make test` and `make build`.
run: configure
	@cmake --build $(RELEASE) -j $(JOBS) --target ruo
	cd data && ../$(RELEASE)/ruo $(ARGS)

# ThreadSanitizer: only ruo-unzip (whose output tree runs a thread) and its tests.
build-tsan: deps
	@cmake -S . -B $(TSAN) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DRUO_SANITIZE=thread -DRUO_WINDOW=OFF \
	  -DRUO_RECORD=OFF $(CMAKE_FLAGS) >/dev/null
	@cmake --build $(TSAN) -j $(JOBS) --target ruo-unzip unzip_tests

tsan: build-tsan
	cd $(TSAN) && ctest --output-on-failure -j $(JOBS)

test: build build-sanitize build-tsan web-test
	cd $(RELEASE) && ctest --output-on-failure -j $(JOBS)
	cd $(SANITIZE) && ctest --output-on-failure -j $(JOBS)
	cd $(TSAN) && ctest --output-on-failure -j $(JOBS)

# The page and the node variant of the program (in the web build's folder: web/, web-node/).
web: deps
	@$(EMSCRIPTEN_ENV) emcmake cmake -S . -B $(WEB_BUILD) -DCMAKE_BUILD_TYPE=Release $(CMAKE_FLAGS) >/dev/null
	@$(EMSCRIPTEN_ENV) cmake --build $(WEB_BUILD) -j $(JOBS)

# The page's test dependency (puppeteer-core, pinned in package-lock.json).
node_modules/.package-lock.json: package.json package-lock.json | deps
	npm ci --no-audit --no-fund

# The web build against the native one: under node, and the page in headless Chromium.
web-test: build web node_modules/.package-lock.json
	RUO_NATIVE=$(CURDIR)/$(RELEASE)/ruo RUO_WEB_PAGE=$(CURDIR)/$(WEB_BUILD)/web \
	  RUO_WEB_NODE=$(CURDIR)/$(WEB_BUILD)/web-node/ruo.js node --test --test-concurrency=1 web/test/node_test.mjs web/test/page_test.mjs

# The fuzz configuration (clang, libFuzzer) in build/fuzz, its seed corpora, then every harness at
# once for FUZZ_SECONDS; findings land in build/fuzz/artifacts/.
fuzz: deps
	JOBS=$(JOBS) scripts/fuzz_run.sh $(FUZZ_SECONDS)

# The prefix is given to the configuration too: the installed layout (lib/ or Debian's
# lib/<multiarch>/, zsh's folder) follows it.
install: build
	@cmake -S . -B $(RELEASE) -DCMAKE_INSTALL_PREFIX="$(PREFIX)" >/dev/null
	@cmake --build $(RELEASE) -j $(JOBS)
	DESTDIR="$(DESTDIR)" cmake --install $(RELEASE)

uninstall:
	@DESTDIR="$(DESTDIR)" cmake --build $(RELEASE) --target uninstall

# The package is built as a distribution builds one: a build of its own with the prefix /usr and
# Debian's hardening flags (dpkg-buildflags).
DEB_FLAGS = DEB_BUILD_MAINT_OPTIONS=hardening=+all dpkg-buildflags --get
deb: deps
	@cmake -S . -B $(DEB) -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=/usr -DRUO_TESTS=OFF \
	  -DCMAKE_CXX_FLAGS="$$($(DEB_FLAGS) CPPFLAGS) $$($(DEB_FLAGS) CXXFLAGS)" \
	  -DCMAKE_EXE_LINKER_FLAGS="$$($(DEB_FLAGS) LDFLAGS)" \
	  -DCMAKE_MODULE_LINKER_FLAGS="$$($(DEB_FLAGS) LDFLAGS)" $(CMAKE_FLAGS) >/dev/null
	@cmake --build $(DEB) -j $(JOBS)
	cd $(DEB) && cpack -G DEB
	@if command -v lintian >/dev/null; then lintian --fail-on error $(DEB)/ruo_*.deb; fi

# Every #include "..." of the product against the layers table of docs/architecture.md.
check-layers:
	@scripts/check_layers.py

# The C++ sources of the tree (not the build folders), formatted by .clang-format.
FORMAT_SOURCES = $(shell find . -path ./build -prune -o -path ./node_modules -prune -o \
                 -type f \( -name '*.cpp' -o -name '*.hpp' \) -print | sort)

format: deps
	@clang-format -i $(FORMAT_SOURCES)

format-check: deps
	@clang-format --dry-run --Werror $(FORMAT_SOURCES)

clean:
	rm -rf build
