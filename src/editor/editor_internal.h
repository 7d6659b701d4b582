// Private interface of the editor folder: the console's cell model and its
// backends, the edit buffer record and primitives, the screen editor's state
// and the pop-ups and commands.  Only src/editor/*.cpp and the editor tests
// include it; the rest of the interpreter sees editor.h alone.
//
// Positions in the buffer are addresses inside its one text area.  Text above
// the gap is [start, gap), text below it is [gap_end, end); addresses grow in
// text order, so comparing two positions compares their places in the text.
#pragma once
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "editor/editor.h"
#include "editor/layout.h"

namespace ed {

// ---------------------------------------------------------------------------
// Console model and backends.

// Key codes delivered by a backend: 0..255 for plain keys, Ext + scan code for
// extended keys (con_getch splits those into 0 and the scan code).
constexpr int Ext = 0x100;
constexpr int K_F1 = Ext + 59, K_Home = Ext + 71, K_Up = Ext + 72, K_PgUp = Ext + 73,
              K_Left = Ext + 75, K_Right = Ext + 77, K_End = Ext + 79, K_Down = Ext + 80,
              K_PgDn = Ext + 81, K_Ins = Ext + 82, K_Del = Ext + 83, K_CtrlPgDn = Ext + 118,
              K_CtrlPgUp = Ext + 132;
constexpr int K_Esc = 27, K_Return = 13;
// Not a key: the interrupt key was pressed while the reader allowed it to
// end the wait (Interruptible_Wait).
constexpr int K_Interrupt = -2;

constexpr int Attr_Normal = 7;
constexpr int Attr_Highlight = 112;

// What a console backend does besides the cell model.  `read_key` blocks and
// returns a key code as above; `flush` pushes the model to the device.
struct Backend {
  int (*read_key)();
  void (*flush)();
  void (*beep)();
  void (*delay)(int ms);
  void (*poll)();
  void (*reset)();
  // Hands the device to a command (empty: an interactive shell) and takes it
  // back once the command has ended and the next key has been read.
  void (*run_command)(const char* command);
  // Forgets what the device shows: the next flush clears it and draws
  // every cell.
  void (*invalidate)();
};
void set_backend(const Backend* b);
const Backend* current_backend();

// One screen cell of the model (screen coordinates, 1-based).
const uint8_t* cell_at(int x, int y);
// The model changes since the last flush (set by every write).
extern bool Model_Dirty;
// Cursor position in screen coordinates.
int cursor_screen_x();
int cursor_screen_y();
// Puts the model back to its start: blank cells in the normal attribute,
// the full-screen window, the cursor at (1, 1).
void reset_model();
// Gives the model a new size (at least the editor's minimum), blank.
void set_model_size(int cols, int rows);
// A backend saw the device's size change.  When the new size fits the
// editor and differs from the model's, the model takes it and the
// relayout hook (the screen editor's) draws everything again; true then.
// While the device is too small the model keeps its size.
bool device_resized(int cols, int rows);
bool device_too_small();
int device_cols();
int device_rows();
extern void (*Relayout_Hook)();
// The text shown for a cell's character: box characters as their Unicode
// twins (UTF-8), printable ASCII as itself, anything else as "?".
const char* glyph(uint8_t c, bool unicode);

// True while the editor's own key wait (or the menu's) may be left through
// an interrupt: the backend then returns K_Interrupt.  Other pop-ups never
// are, so their boxes always close first.
extern bool Interruptible_Wait;

// Headless backend (tests): scripted keys, the screen as text.  A scripted
// K_Interrupt does what the interrupt key's signal does (sets the flag); a
// scripted resize changes the device's size when the script reaches it.
// While the device is too small, keys wait (as a terminal's input queue
// does) until a later resize in the script makes it large enough.
struct Keys_Exhausted {};  // thrown by read_key when the script is used up
void headless_start(int cols = 80, int rows = 25);
void headless_keys(const std::vector<int>& keys);
void headless_type(const std::string& text);  // each character is one key
void headless_resize(int cols, int rows);     // queued after the keys before it
std::string headless_row(int y);              // screen row y, trailing blanks cut
std::string headless_screen();                // every row, '\n' after each
// What the device shows: the screen, or the too-small notice alone.
std::string headless_display();
int headless_invalidations();
int headless_attr(int x, int y);
int headless_bells();
int headless_delay_ms();
bool headless_was_reset();
const std::vector<std::string>& headless_commands();
// The screen as it was at each key read, when enabled (switching clears it).
void headless_record_screens(bool on);
const std::vector<std::string>& headless_screens();
// Called at each key read with the number of keys read before it, so a test
// can look at the live model (attributes too) in the middle of a dialogue.
void headless_on_key(std::function<void(int)> watcher);
int headless_keys_read();

// Terminal key translation (terminal.cpp): a curses key code to a key code
// as above; -1 for codes that are to be ignored.
int translate_curses_key(int key);

// ---------------------------------------------------------------------------
// Edit buffer.
struct Buffer {
  char* start;
  char* wstart;
  char* cursor;
  char* gap;
  char* gap_end;
  char* end;
  char* tag;
  char* bookmark;
  char* bookmark_end;
  int16_t lines;
  int16_t columns;
  int16_t goal_col;
};
extern Buffer* current_buffer;
// The region being sent (null when none); owned by the screen editor, kept
// valid by every buffer operation.
extern char* dp;
extern char* dp_end;
// Start of the text being read in by the Read file command (null when none);
// it stays in front of the characters inserted at it.
extern char* read_mark;

Buffer* buffer_create(int size);
void buffer_destroy(Buffer* b);
int line_count();
char* line_start(char* p);
char* line_end(char* p);
bool pull_line();
void push_line();
void window_down();
bool window_up();
bool cursor_forward();
bool cursor_back();
void to_line_start();
int to_line_end();
int next_line(int goal);
int prev_line(int goal);
void insert_char(int c);
int delete_back();
void erase_line();
// Runs the full-buffer dialogue when no gap is left, so that one character
// can then be inserted.
void make_room();
// Characters of text in use (both sides of the gap, the final NUL included).
int chars_in_use();
// The final NUL of the text.
char* text_end();
// Next position in text order after p (skips the gap).
inline char* text_next(char* p) {
  ++p;
  return p == current_buffer->gap ? current_buffer->gap_end : p;
}

// ---------------------------------------------------------------------------
// Screen editor state and services used by the buffer and the menu.
extern int at_x, at_y;
// Per window row (index 1..lines): the first screen column not yet up to
// date, and how many characters of its line the row was drawn scrolled out
// to the left (only the cursor's row ever is).
extern std::vector<int> redraw_from;
extern std::vector<int> row_shift;
extern bool at_line_start, sent_flag, vertical;
void show_message(const char* text);
void draw_rows();
void mark_row_of(char* p);  // marks the window row holding p for a full redraw
void redraw_window();       // every row redrawn (after the buffer was cut)
// Lays the screen out again for the console's current size and draws all
// of it: title bar, text, message row, and the open box if there is one.
void relayout_editor();
// The editor's window state (window, attribute, cursor) after a relayout.
void editor_window_state(TextInfo* info);

// ---------------------------------------------------------------------------
// Pop-ups and commands.
bool open_box(int w, int h, const char* title);
void close_box();
// Draws the open box's contents again (after a relayout); set by the box's
// owner once the box is open, cleared when it closes.
void set_box_contents(std::function<void()> draw);
// Opens the open box again at its place for the current screen size, over
// what the screen now shows, and redraws its contents.
void reopen_box();
bool message_box(int min_width, const char* text, const char* title);
bool ask_yes_no(const char* question);
bool ask_text(int n, const char* prompt, const char* def, std::string* out);
FILE* ask_file(const char* mode);
void run_menu();
void copy_region_command();
void save_region_command();
void read_file_command();
void save_buffer_command();
void quit_command();
void info_command();
void help_command();
extern const char* const Help_Text;

// Test seams.  Leave_Hook replaces leave_program when set; Fail_Saves makes
// every screen-save allocation of the pop-ups and the shell escape fail.
extern void (*Leave_Hook)(int status);
extern bool Fail_Saves;

}  // namespace ed
