#include "host/memory_file_service.hpp"

#include <algorithm>

namespace ruo::host {

namespace {

using platform::Registers;

// A seek's mode in AL: from the start, from the position; every other value counts from the end.
constexpr std::uint8_t kFromStart = 0;
constexpr std::uint8_t kFromPosition = 1;

}  // namespace

MemoryFileService::MemoryFileService(platform::Memory& memory, std::uint32_t program_base,
                                     ArchiveImage& archive, OutputBuffer& output)
    : memory_(memory), program_base_(program_base), archive_(archive), output_(output) {}

platform::Routine MemoryFileService::routine() {
  return [this](Registers& r) { serve(r); };
}

void MemoryFileService::serve(Registers& r) {
  const TracedRequest in{.ah = r.ah(),
                         .al = r.al(),
                         .bx = r.bx(),
                         .cx = r.cx(),
                         .dx = r.dx(),
                         .ds = static_cast<std::uint16_t>(r.eax >> 16)};
  switch (r.ah()) {
    case file_function::kOpen:
      r.set_ax(kArchiveHandle);
      break;
    case file_function::kRead:
      if (r.bx() == kArchiveHandle) read(r);
      break;
    case file_function::kSeek:
      if (r.bx() == kArchiveHandle) seek(r);
      break;
    case file_function::kCreate:
      output_.write_pointer = output_.base;
      r.set_ax(kOutputHandle);
      break;
    case file_function::kWrite:
      if (r.bx() != kMessageHandle) write(r);
      break;
    default:  // close, and every function outside the table
      break;
  }
  if (observer_) {
    TracedRequest traced = in;
    traced.ax = r.ax();
    traced.dx_out = r.dx();
    observer_(traced);
  }
}

// DS:DX, with DS in the high word of EAX. The program pointer of the buffer would be this minus
// program_base; memory is addressed linearly, so the linear address is what the copy needs.
platform::LinearAddress MemoryFileService::buffer(const Registers& r) const {
  return platform::real_mode_linear(static_cast<std::uint16_t>(r.eax >> 16), r.dx());
}

void MemoryFileService::read(Registers& r) {
  const std::uint32_t old_position = archive_.position;
  const std::uint32_t count = std::min<std::uint32_t>(r.cx(), archive_.size - old_position);
  archive_.position = old_position + count;
  memory_.copy(buffer(r), program_base_ + archive_.base + old_position, count);
  r.set_ax(static_cast<std::uint16_t>(count));
}

void MemoryFileService::seek(Registers& r) {
  const std::uint32_t offset = std::uint32_t{r.cx()} << 16 | r.dx();
  std::uint32_t target;
  switch (r.al()) {
    case kFromStart:
      target = offset;
      break;
    case kFromPosition:
      target = archive_.position + offset;
      break;
    default:  // from the end: mode 2 and every value above it
      target = archive_.size + offset;
      break;
  }
  archive_.position = std::min(target, archive_.size);
  r.set_dx(static_cast<std::uint16_t>(archive_.position >> 16));
  r.set_ax(static_cast<std::uint16_t>(archive_.position));
}

void MemoryFileService::write(Registers& r) {
  const std::uint32_t room = output_.base + OutputBuffer::kSize - output_.write_pointer;
  const std::uint32_t kept = std::min<std::uint32_t>(r.cx(), room);
  memory_.copy(program_base_ + output_.write_pointer, buffer(r), kept);
  output_.write_pointer += kept;
  high_water_ = std::max(high_water_, output_.write_pointer - output_.base);
  r.set_ax(r.cx());
}

}  // namespace ruo::host
