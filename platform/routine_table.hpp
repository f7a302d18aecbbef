// Code at addresses. A routine of the hosted PC is a C++ function registered at the linear
// address where its code would lie: a real-mode interrupt handler (found through the interrupt
// vector table), a real-mode far-call target (segment:offset), or a protected-mode routine
// (program pointer + program_base). Calling an address that holds no routine is a processor fault.
#pragma once

#include <functional>
#include <string>
#include <unordered_map>

#include "platform/memory.hpp"
#include "platform/registers.hpp"

namespace ruo::platform {

using Routine = std::function<void(Registers&)>;

class RoutineTable {
 public:
  // Installs (or replaces) the routine at the address.
  void install(LinearAddress address, std::string name, Routine routine);
  void remove(LinearAddress address) { routines_.erase(address); }
  bool has(LinearAddress address) const { return routines_.contains(address); }
  const std::string& name_at(LinearAddress address) const;

  // Runs the routine at the address with the registers; throws ProcessorFault if there is none.
  void call(LinearAddress address, Registers& registers) const;

 private:
  struct Entry {
    std::string name;
    Routine routine;
  };
  std::unordered_map<LinearAddress, Entry> routines_;
};

}  // namespace ruo::platform
