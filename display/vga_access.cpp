#include "display/vga_access.hpp"
