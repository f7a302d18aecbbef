// Fitting a decoded picture to the demo's screen.
//
// The visible area (80 columns by 57 1/7 rows) fills the 4:3 screen, so that is what a picture
// is fitted to, by its shape as shown (its pixels' own aspect counts): crop cuts the centred
// part of the screen's shape out of it, pad shows it whole between black bars. It is scaled with
// libswscale's area filter to the 80 x 400 grid of columns and scan lines; each of rows 0-56 is
// then the mean of its 7 lines, row 57 is line 399 (the one line of it that shows), and the hidden
// rows 58 and 59 copy row 57. A picture of exactly 80 x 60 is taken as it stands, pixel for
// pixel. Transparent pixels are shown over black, before the scaling, so that no colour under
// them shows at the edges.
#pragma once

extern "C" {
#include <libavutil/frame.h>
}

#include "pack/frames.hpp"

namespace ruo::pack {

enum class Fit { crop, pad };

// Throws PackError "`label`: cause" when libswscale cannot convert the picture. `kept_height`,
// when given, is set to the share of the picture's height that a crop keeps (left alone when
// the whole height is kept).
RgbFrame fit_picture(const AVFrame& picture, Fit fit, const std::string& label,
                     double* kept_height = nullptr);

}  // namespace ruo::pack
