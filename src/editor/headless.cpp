// Headless console backend for tests: keys come from a script, the bell,
// delays and commands are counted instead of performed, and the screen
// model is read back as text (box characters as their Unicode twins).
//
// When the script is used up, reading a key throws Keys_Exhausted, which
// lets a test drive the editor's blocking key loop and stop it cleanly.
#include <deque>

#include "editor/editor_internal.h"

namespace ed {
namespace {

std::deque<int> Keys;
int Bells = 0;
int Delay_Total = 0;
bool Was_Reset = false;
bool Record_Screens = false;
std::vector<std::string> Screens;
std::vector<std::string> Commands;
std::function<void(int)> Watcher;
int Keys_Read = 0;

int h_read_key() {
  if (Record_Screens) Screens.push_back(headless_screen());
  if (Watcher) Watcher(Keys_Read);
  if (Keys.empty()) throw Keys_Exhausted{};
  Keys_Read++;
  int k = Keys.front();
  Keys.pop_front();
  return k;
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

const Backend Headless = {h_read_key, h_flush, h_beep, h_delay, h_poll, h_reset, h_run};

}  // namespace

void headless_start() {
  Keys.clear();
  Bells = 0;
  Delay_Total = 0;
  Was_Reset = false;
  Record_Screens = false;
  Screens.clear();
  Commands.clear();
  Watcher = nullptr;
  Keys_Read = 0;
  set_backend(&Headless);
  reset_model();
}

void headless_keys(const std::vector<int>& keys) {
  Keys.insert(Keys.end(), keys.begin(), keys.end());
}

void headless_type(const std::string& text) {
  for (unsigned char c : text) Keys.push_back(c);
}

std::string headless_row(int y) {
  std::string row;
  size_t keep = 0;
  for (int x = 1; x <= Screen_Cols; x++) {
    uint8_t c = cell_at(x, y)[0];
    row += glyph(c, true);
    if (c != ' ') keep = row.size();
  }
  row.resize(keep);
  return row;
}

std::string headless_screen() {
  std::string s;
  for (int y = 1; y <= Screen_Rows; y++) s += headless_row(y) + "\n";
  return s;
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

}  // namespace ed
