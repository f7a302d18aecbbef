#include "high/top.hpp"
#include "low/base.hpp"
