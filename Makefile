# Front door. `make test` installs what is missing, builds every tree and
# runs every test; `make check` is the quick tier (the native tree and win64,
# no kit, fuzzing or soak); `make native|win32|win64|asan|tsan|kit32|kit64`
# builds one tree; `make dist` makes the release kit.
SHELL := /bin/bash
PRESETS := native asan tsan win32 win64 kit32 kit64

.PHONY: all deps test check demo fuzz bench soak dist clean $(PRESETS)

all: native win32 win64

deps:
	@bash scripts/install-deps.sh

$(PRESETS): deps
	cmake --preset $@ >/dev/null
	cmake --build --preset $@

test: deps
	bash scripts/test.sh all

check: deps
	bash scripts/test.sh check

demo: deps
	bash scripts/demo.sh

fuzz: deps
	bash scripts/fuzz.sh run

bench: deps
	bash scripts/bench.sh

# SOAK_SECONDS per architecture (default 600), both at once.
soak: deps
	bash scripts/soak.sh

dist: deps
	bash scripts/dist.sh

clean:
	rm -rf build

# The report's picture in docs/: the browser check's screenshot of the HSL session.
.PHONY: report-screenshot
report-screenshot: native
	ctest --preset native -R '^report_browser_hsl$$'
	cp build/native/report/hsl.png docs/plctrace-report.png

# The picture of docs/wireshark.md: Wireshark under Xvfb with a session and an I/O graph.
.PHONY: wireshark-screenshot
wireshark-screenshot: native
	ctest --preset native -R '^wireshark_screenshot$$'
	cp build/native/wireshark/screenshot/wireshark.png docs/wireshark.png
