#pragma once
// A VT terminal emulator (libvterm) fed bytes directly: what a terminal shows
// after a program's output, cell by cell.
#include <string>
#include <string_view>
#include <vector>

struct VTerm;
struct VTermScreen;

namespace kavrel_test {

// Every cell of a screen as text: its characters, width, colours and
// attributes, one string per row, so two screens compare with ==.
std::vector<std::string> describe_cells(VTermScreen* screen, int rows, int columns);
// The screen as text, one string per row, trailing spaces removed.
std::vector<std::string> screen_rows(VTermScreen* screen, int rows, int columns);

class VtScreen {
 public:
  VtScreen(int rows, int columns);
  ~VtScreen();
  VtScreen(const VtScreen&) = delete;
  VtScreen& operator=(const VtScreen&) = delete;

  void feed(std::string_view bytes);
  void resize(int rows, int columns);

  std::vector<std::string> cells() const { return describe_cells(screen_, rows_, columns_); }
  // The cursor's row and column.
  std::pair<int, int> cursor() const;
  // The screen as text, each row ending in a line feed.
  std::string text() const;

 private:
  VTerm* vterm_;
  VTermScreen* screen_;
  int rows_;
  int columns_;
};

}  // namespace kavrel_test
