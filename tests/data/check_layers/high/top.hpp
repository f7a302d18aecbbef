#pragma once
#include "generated.hpp"
#include "low/base.hpp"
