// Screen editor and console: the console layer with its terminal and
// headless backends (a screen the size of the terminal, at least 80 x 24),
// the edit buffer, the full-screen editor and its menu.
#pragma once
#include <cstdint>
#include <cstdio>

#include "base/base.h"

// Console layer (coordinates 1-based, relative to the current window).
int con_cols();  // the screen's size: 80 x 25 until a terminal gives its own
int con_rows();
void con_window(int left, int top, int right, int bottom);
void con_clrscr();
void con_gotoxy(int x, int y);
int con_wherex();
int con_wherey();
void con_textattr(int attr);
void con_normvideo();
void con_putch(int c);
void con_cprintf(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
void con_clreol();
void con_insline();
void con_delline();
bool con_gettext(int left, int top, int right, int bottom, uint8_t* buf);
void con_puttext(int left, int top, int right, int bottom, const uint8_t* buf);
struct TextInfo {
  int winleft, wintop, winright, winbottom, attribute, curx, cury;
};
void con_gettextinfo(TextInfo* info);
int con_getch();  // extended keys: 0, then the scan code
void con_delay(int ms);
void con_break_poll();  // asks whether a key is waiting (ignored) so Ctrl-Break is seen
void con_reset();       // restores the terminal and clears the screen (exit)
void con_refresh();     // pushes the screen model to the terminal
void con_invalidate();  // the terminal is cleared and every cell drawn again at the next refresh
// Video_Direct (-v / video()) is in base/base.h.

// Starts the terminal backend; false when there is no usable terminal (the
// program then runs as with -d).
bool console_start_terminal();

// Screen editor.
extern const char* Prompt_Chars;
void editor_init(int size);
int editor_getc();
void editor_putc(int c);
void editor_repaint();
void editor_quit_command();         // "Really exit?"
void editor_save_buffer_command();  // the Fatal path's buffer-save offer
void editor_shell_escape();         // ^Z
// Runs a command (empty: an interactive shell) with the whole screen saved,
// "Press any key to continue." and a key awaited, and the screen restored.
void editor_run_command(const char* command);
