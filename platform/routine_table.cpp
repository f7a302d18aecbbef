#include "platform/routine_table.hpp"

namespace ruo::platform {

void RoutineTable::install(LinearAddress address, std::string name, Routine routine) {
  routines_[address] = Entry{std::move(name), std::move(routine)};
}

const std::string& RoutineTable::name_at(LinearAddress address) const {
  const auto it = routines_.find(address);
  if (it == routines_.end()) throw ProcessorFault("no code", address);
  return it->second.name;
}

void RoutineTable::call(LinearAddress address, Registers& registers) const {
  const auto it = routines_.find(address);
  if (it == routines_.end()) throw ProcessorFault("jump to an address that holds no code", address);
  // Elements of an unordered_map stay in place when others are added, so a routine may install
  // routines while it runs; it must not remove itself.
  it->second.routine(registers);
}

}  // namespace ruo::platform
