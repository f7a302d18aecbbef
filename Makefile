# make run   build and play the bundled demo from data/
# make test  build and run every test, in the optimised and the sanitizer configuration (and
#            ruo-unzip's under ThreadSanitizer too)
# make tsan  build ruo-unzip and its tests with ThreadSanitizer and run them
# make fuzz  run every fuzz harness (FUZZ_SECONDS each, default 600)
# make install [PREFIX=/usr/local] [DESTDIR=]   install the programs, the demo, man pages, ...
#                                               (what make build made; as root after a user's
#                                               build, only installs)
# make uninstall [PREFIX=] [DESTDIR=]           remove exactly what make install put there
# make deb   build the Debian packages build/deb/ruo_<version>_<arch>.deb and
#            ruo-tools_<version>_<arch>.deb, reproducibly (and run lintian on them)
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

# The Debian packages of one purpose (scripts/deps.sh: run, build, test, web, deb, fuzz, format).
deps:
	@scripts/deps.sh
deps-%:
	@scripts/deps.sh $*

# The release build is configured for PREFIX, the prefix make install installs to.
configure:
	@cmake -S . -B $(RELEASE) -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$(PREFIX)" \
	  $(CMAKE_FLAGS) >/dev/null

build: deps-build configure
	@cmake --build $(RELEASE) -j $(JOBS)

build-sanitize: deps-build
	@cmake -S . -B $(SANITIZE) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DRUO_SANITIZE=ON $(CMAKE_FLAGS) >/dev/null
	@cmake --build $(SANITIZE) -j $(JOBS)

# Only ruo and what it links, with only the packages that needs: the tests and benches are built
# by `make test` and `make build`.
run: deps-run configure
	@cmake --build $(RELEASE) -j $(JOBS) --target ruo
	cd data && ../$(RELEASE)/ruo $(ARGS)

# ThreadSanitizer: only ruo-unzip (whose output tree runs a thread) and its tests.
build-tsan: deps-build
	@cmake -S . -B $(TSAN) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DRUO_SANITIZE=thread -DRUO_WINDOW=OFF \
	  -DRUO_RECORD=OFF $(CMAKE_FLAGS) >/dev/null
	@cmake --build $(TSAN) -j $(JOBS) --target ruo-unzip unzip_tests

tsan: build-tsan
	cd $(TSAN) && ctest --output-on-failure -j $(JOBS)

test: deps-test build build-sanitize build-tsan web-test
	cd $(RELEASE) && ctest --output-on-failure -j $(JOBS)
	cd $(SANITIZE) && ctest --output-on-failure -j $(JOBS)
	cd $(TSAN) && ctest --output-on-failure -j $(JOBS)

# The page and the node variant of the program (in the web build's folder: web/, web-node/).
web: deps-web
	@$(EMSCRIPTEN_ENV) emcmake cmake -S . -B $(WEB_BUILD) -DCMAKE_BUILD_TYPE=Release $(CMAKE_FLAGS) >/dev/null
	@$(EMSCRIPTEN_ENV) cmake --build $(WEB_BUILD) -j $(JOBS)

# The page's test dependency (puppeteer-core, pinned in package-lock.json).
node_modules/.package-lock.json: package.json package-lock.json | deps-web
	npm ci --no-audit --no-fund

# The web build against the native one: under node, and the page in headless Chromium.
web-test: build web node_modules/.package-lock.json
	RUO_NATIVE=$(CURDIR)/$(RELEASE)/ruo RUO_WEB_PAGE=$(CURDIR)/$(WEB_BUILD)/web \
	  RUO_WEB_NODE=$(CURDIR)/$(WEB_BUILD)/web-node/ruo.js node --test --test-concurrency=1 web/test/node_test.mjs web/test/page_test.mjs

# The fuzz configuration (clang, libFuzzer) in build/fuzz, its seed corpora, then every harness at
# once for FUZZ_SECONDS; findings land in build/fuzz/artifacts/.
fuzz: deps-fuzz
	JOBS=$(JOBS) scripts/fuzz_run.sh $(FUZZ_SECONDS)

# What make build made (or a build of only what is installed), for PREFIX: scripts/install.sh.
# The record of the install is in it (PREFIX/share/ruo/install-record.txt), for make uninstall.
install: deps-build
	@DESTDIR="$(DESTDIR)" scripts/install.sh $(RELEASE) "$(PREFIX)" $(JOBS) $(CMAKE_FLAGS)

uninstall:
	@DESTDIR="$(DESTDIR)" cmake -DRECORD="$(DESTDIR)$(PREFIX)/share/ruo/install-record.txt" \
	  -P cmake/uninstall.cmake

# The packages are built as a distribution builds them: scripts/deb.sh.
deb: deps-deb
	@scripts/deb.sh $(DEB) $(JOBS) $(CMAKE_FLAGS)

# Every #include "..." of the product against the layers table of docs/architecture.md.
check-layers:
	@scripts/check_layers.py

# The C++ sources of the tree (not the build folders), formatted by .clang-format.
FORMAT_SOURCES = $(shell find . -path ./build -prune -o -path ./node_modules -prune -o \
                 -type f \( -name '*.cpp' -o -name '*.hpp' \) -print | sort)

format: deps-format
	@clang-format -i $(FORMAT_SOURCES)

format-check: deps-format
	@clang-format --dry-run --Werror $(FORMAT_SOURCES)

clean:
	rm -rf build
