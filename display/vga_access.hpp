// The display phase's VGA operations.
#pragma once
