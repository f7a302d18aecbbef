#include "frontend/frontend.hpp"
