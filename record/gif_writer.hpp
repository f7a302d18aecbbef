// The GIF writer of the recorder module (giflib).
#pragma once

#include "record/writer.hpp"

namespace ruo::record {

std::unique_ptr<PictureWriter> open_gif_writer(const WriterSettings& settings);

}  // namespace ruo::record
