// The keyboard as a copy loop sees it: "any key" polled without waiting.
//
// When standard input is a terminal and the process is in its foreground, keyboard_open puts it
// into non-canonical input without echo and without signal characters (so Ctrl-C is a key like
// any other), and keyboard_close puts back exactly the settings it found. The settings are also
// restored on exit and on every fatal signal, so a terminal is never left raw. Without a
// foreground terminal there is no keyboard: nothing is read and no key is ever pressed.
#pragma once

namespace dos {

void keyboard_open();

// Takes one waiting byte without waiting and without echo. Returns it, or 0 when none is
// waiting (a NUL byte also reads as 0, as the first byte of an extended key did).
int key_poll();

void keyboard_close();

}  // namespace dos
