// Where a program's output goes. A regular file (or a name not yet taken) is
// written under a temporary name beside it and renamed into place once the
// output is complete, so that neither a failure nor a second writer leaves a
// file that looks complete; a device, a pipe or standard output ("-") is
// written directly. Output that fails or is interrupted leaves no temporary
// file behind.
#ifndef MORVAXIN_APP_OUTPUT_FILE_HPP
#define MORVAXIN_APP_OUTPUT_FILE_HPP

#include <string>

namespace app {

class OutputFile {
 public:
  explicit OutputFile(const std::string &name);  // throws morvaxin::OutputError when it cannot be opened
  OutputFile(const OutputFile &) = delete;
  OutputFile &operator=(const OutputFile &) = delete;
  ~OutputFile();  // closes and, unless kept, removes the temporary file
  int fd() const { return fd_; }
  // The name messages use: the file's, or "standard output".
  const std::string &shown() const { return shown_; }
  // The output as a mapping of size bytes, to be filled in place of writes
  // before keep(). The file's blocks are reserved first, so that a full disk
  // is an OutputError here and not a fault while filling. nullptr where the
  // output is not a new regular file or cannot be mapped: write it instead.
  char *map(std::size_t size);
  // Puts the complete output in place; throws morvaxin::OutputError when the
  // file cannot be closed or renamed.
  void keep();

 private:
  void discard();
  void unmap();
  std::string name_, shown_;
  int fd_ = -1;
  char pending_[4096] = {};
  void *mapping_ = nullptr;
  std::size_t mapped_ = 0;
};

// On SIGINT, SIGTERM and SIGHUP removes the temporary file of the output being
// written, then dies of the signal.
void remove_output_on_signals();

}  // namespace app

#endif
