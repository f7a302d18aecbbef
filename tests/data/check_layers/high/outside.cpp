#include "tools/helper.hpp"
