// The canvas frontend of the web build: it stands in for the window (open_window opens it). Each
// picture goes to the page's JavaScript (Module.ruoPicture), which draws it on the <canvas>; the
// page calls back into the exported functions below for keys (KeyboardEvent.code, pressed and
// released), for the hidden tab (the retrace clock is suspended until the tab shows again) and
// to end the run (a new file, a reload).
#pragma once

#include <cstdint>

extern "C" {
// code: a KeyboardEvent.code; down: 1 for keydown, 0 for keyup. Returns 1 when the key has a
// scan code (the page then keeps the browser from acting on it), else 0.
int ruo_canvas_key(const char* code, int down);
// hidden: 1 from the next retrace on suspends the retrace clock and the program with it; 0 lets
// them go on from that retrace.
void ruo_canvas_hidden(int hidden);
// Ends the running demo as a closed window does: main returns 0.
void ruo_canvas_stop();
}
