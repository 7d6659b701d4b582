// Headless console backend for tests: keys come from a script, the bell,
// delays and commands are counted instead of performed, and the screen
// model is read back as text (box characters as their Unicode twins).
//
// When the script is used up, reading a key throws Keys_Exhausted, which
// lets a test drive the editor's blocking key loop and stop it cleanly.
// Resizes and the interrupt key are events of the script too, delivered the
// way the terminal backend delivers them.
#include <deque>

#include "base/base.h"
#include "editor/editor_internal.h"

namespace ed {
namespace {

// A key, or a resize to (cols, rows) when key is Resize.
struct Event {
  int key, cols, rows;
};
constexpr int Resize = -100;
std::deque<Event> Keys;
int Invalidations = 0;
int Bells = 0;
int Delay_Total = 0;
bool Was_Reset = false;
bool Record_Screens = false;
std::vector<std::string> Screens;
std::vector<std::string> Commands;
std::function<void(int)> Watcher;
int Keys_Read = 0;

// While the device is too small, keys stay queued: the first resize after
// them is taken out of turn, as a terminal delivers its size change while
// the typed keys wait in its input queue.
Event next_event() {
  if (device_too_small()) {
    for (auto it = Keys.begin(); it != Keys.end(); ++it) {
      if (it->key == Resize) {
        Event e = *it;
        Keys.erase(it);
        return e;
      }
    }
    throw Keys_Exhausted{};
  }
  if (Keys.empty()) throw Keys_Exhausted{};
  Event e = Keys.front();
  Keys.pop_front();
  return e;
}

int h_read_key() {
  for (;;) {
    if (Record_Screens) Screens.push_back(headless_screen());
    if (Watcher) Watcher(Keys_Read);
    if (Interrupt_Flag && Interruptible_Wait) return K_Interrupt;
    Event e = next_event();
    if (e.key == Resize) {
      device_resized(e.cols, e.rows);
      continue;
    }
    Keys_Read++;
    if (e.key == K_Interrupt) {
      Interrupt_Flag = 1;  // what the signal handler does
      continue;
    }
    return e.key;
  }
}
void h_flush() {
  Model_Dirty = false;
}
void h_beep() {
  Bells++;
}
void h_delay(int ms) {
  Delay_Total += ms;
}
void h_poll() {}
void h_reset() {
  Was_Reset = true;
}
void h_run(const char* command) {
  Commands.emplace_back(command ? command : "");
}
void h_invalidate() {
  Invalidations++;
}

const Backend Headless = {h_read_key, h_flush, h_beep, h_delay,
                          h_poll,     h_reset, h_run,  h_invalidate};

}  // namespace

void headless_start(int cols, int rows) {
  Keys.clear();
  Invalidations = 0;
  Bells = 0;
  Delay_Total = 0;
  Was_Reset = false;
  Record_Screens = false;
  Screens.clear();
  Commands.clear();
  Watcher = nullptr;
  Keys_Read = 0;
  set_backend(&Headless);
  void (*hook)() = Relayout_Hook;
  Relayout_Hook = nullptr;
  device_resized(cols, rows);
  Relayout_Hook = hook;
  set_model_size(cols, rows);
}

void headless_keys(const std::vector<int>& keys) {
  for (int k : keys) Keys.push_back({k, 0, 0});
}

void headless_type(const std::string& text) {
  for (unsigned char c : text) Keys.push_back({c, 0, 0});
}

void headless_resize(int cols, int rows) {
  Keys.push_back({Resize, cols, rows});
}

std::string headless_row(int y) {
  std::string row;
  size_t keep = 0;
  for (int x = 1; x <= con_cols(); x++) {
    uint8_t c = cell_at(x, y)[0];
    row += glyph(c, true);
    if (c != ' ') keep = row.size();
  }
  row.resize(keep);
  return row;
}

std::string headless_screen() {
  std::string s;
  for (int y = 1; y <= con_rows(); y++) s += headless_row(y) + "\n";
  return s;
}

std::string headless_display() {
  if (!device_too_small()) return headless_screen();
  std::string s = too_small_notice(device_cols(), device_rows()) + "\n";
  for (int y = 2; y <= device_rows(); y++) s += "\n";
  return s;
}

int headless_invalidations() {
  return Invalidations;
}

int headless_attr(int x, int y) {
  return cell_at(x, y)[1];
}
int headless_bells() {
  return Bells;
}
int headless_delay_ms() {
  return Delay_Total;
}
bool headless_was_reset() {
  return Was_Reset;
}
const std::vector<std::string>& headless_commands() {
  return Commands;
}
void headless_record_screens(bool on) {
  Record_Screens = on;
  Screens.clear();
}
const std::vector<std::string>& headless_screens() {
  return Screens;
}
void headless_on_key(std::function<void(int)> watcher) {
  Watcher = std::move(watcher);
}
int headless_keys_read() {
  return Keys_Read;
}

}  // namespace ed
