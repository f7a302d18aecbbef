// ruo: plays the demo.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <filesystem>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include <unistd.h>

#include "app/display_steps.hpp"
#include "app/frontend_steps.hpp"
#include "app/installed_demo.hpp"
#include "app/options.hpp"
#include "app/program_image.hpp"
#include "app/unpacker_steps.hpp"
#include "base/command_line.hpp"
#include "host/extender.hpp"
#include "host/program_driver.hpp"
#include "host/program_state.hpp"
#include "platform/machine.hpp"

namespace {

using namespace ruo;

// What a run makes before the data file has loaded (the --capture directory, the --trace file),
// noted before it is made, so that a run that ends before the load is done (the file missing, a
// trace file that cannot be made) leaves nothing behind: the trace file when it did not exist
// before, and the directories of the capture path that the run made, when they are still empty.
// Once the data file has loaded, everything stays.
class MadeForTheRun {
 public:
  explicit MadeForTheRun(const app::Options& options) {
    namespace fs = std::filesystem;
    std::error_code error;
    if (options.trace_file && !fs::exists(fs::symlink_status(*options.trace_file, error))) {
      new_trace_file_ = *options.trace_file;
    }
    if (options.capture_directory) {
      for (fs::path p = *options.capture_directory; !p.empty(); p = p.parent_path()) {
        if (fs::exists(fs::symlink_status(p, error))) break;
        new_directories_.push_back(p);  // deepest first
        if (p == p.parent_path()) break;
      }
    }
  }

  ~MadeForTheRun() {
    if (!loaded_) remove();
  }
  MadeForTheRun(const MadeForTheRun&) = delete;
  MadeForTheRun& operator=(const MadeForTheRun&) = delete;

  void loaded() { loaded_ = true; }

 private:
  void remove() const {
    std::error_code ignored;
    if (new_trace_file_) std::filesystem::remove(*new_trace_file_, ignored);
    // remove() takes only empty directories: anything written there meanwhile stays.
    for (const std::filesystem::path& p : new_directories_)
      std::filesystem::remove(p, ignored);
  }

  bool loaded_ = false;
  std::optional<std::filesystem::path> new_trace_file_;
  std::vector<std::filesystem::path> new_directories_;
};

int run(app::Options options) {
  if (options.bundled) {
    if (!app::installed_demo_exists()) {
      std::cerr << "ruo: --bundled: no installed demo ("
                << (app::installed_data_folder() / app::kDataFileBareName).string()
                << " does not exist)\n";
      return kExitFailure;
    }
    options.directory = app::installed_data_folder().string();
  }
  // -C and --bundled name where the data file is; what the run writes stays where it started.
  if (options.directory) app::keep_output_paths_here(options);
  if (options.directory && chdir(options.directory->c_str()) != 0) {
    std::cerr << "ruo: " << *options.directory << ": " << std::strerror(errno) << "\n";
    return kExitFailure;
  }

  MadeForTheRun made(options);
  // The frontend opens first: which one opened decides the machine's clock.
  app::FrontendChoice frontend = app::open_frontend(options);
  platform::MachineConfig config;
  config.clock = frontend.clock;
  platform::Machine machine(config);
  const app::ProgramImage image = app::lay_out_program(machine);
  app::RunObservers observers(options, *frontend.frontend, machine, frontend.notice);
  app::UnpackerSteps unpacker(machine, image, options.trace_file);

  try {
    host::Extender extender(machine, image.layout);
    host::ProgramState state;
    state.data_file_name = app::kDataFileName;
    state.title_picture = app::kTitlePicture;
    host::DriverSteps steps;
    unpacker.wire(extender, state, steps);
    // The driver launches the unpacker once the data file is in memory.
    steps.launch = [&made, launch = std::move(steps.launch)] {
      made.loaded();
      launch();
    };
    app::add_display_steps(steps, extender, state);
    host::run_program_driver(extender, state, steps);
  } catch (const host::StartupFailure& failure) {
    std::cerr << "ruo: " << failure.what() << "\n";
    return kExitFailure;
  } catch (const host::LoadError& error) {
    std::cerr << "ruo: " << error.what() << "\n";
    if (const std::string hint = app::installed_demo_hint(); !hint.empty()) {
      std::cerr << "ruo: " << hint << "\n";
    }
    return kExitFailure;
  } catch (const host::ProgramExit& exit) {
    return observers.finish(exit.status());
  } catch (const platform::StopRequested&) {
    return observers.finish(observers.stop_status());
  }
}

}  // namespace

int main(int argc, char** argv) {
  const auto parsed = app::parse_options(argc, argv);
  if (!parsed.ok()) return usage_error(std::cerr, "ruo", parsed.cause());
  if (parsed->help) return print_text(std::cerr, "ruo", app::help_text());
  if (parsed->version) return print_text(std::cerr, "ruo", app::version_text());
  try {
    return run(*parsed);
  } catch (const platform::ProcessorFault& fault) {
    std::cerr << "ruo: " << fault.what() << "\n";
    return kExitFailure;
  } catch (const std::exception& e) {
    std::cerr << "ruo: " << e.what() << "\n";
    return kExitFailure;
  }
}
