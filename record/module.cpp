// The recorder module's entry point: ruo looks it up by name after loading the module.
#include "record/gif_writer.hpp"
#include "record/video_writer.hpp"

extern "C" __attribute__((visibility("default"))) std::unique_ptr<ruo::record::PictureWriter>
ruo_record_open_writer(const ruo::record::WriterSettings& settings) {
  using ruo::record::Container;
  return settings.container == Container::gif ? ruo::record::open_gif_writer(settings)
                                              : ruo::record::open_video_writer(settings);
}
