/*
 * Turns lists, output and child processes into plain values that tests can compare. Text travels
 * through files: capture, run_program and FaultRuns::run take numbered names from temp_path, let
 * the writer finish, then load the result with read_file. The first temp_path call creates the
 * directory and registers its removal. run_program forks anew for each call, while a FaultRuns
 * object keeps one child and exchanges a request and a one-line reply with it over two pipes. The
 * serial counters are unsynchronized statics, so calls to these helpers must not overlap.
 */
#include "test_util.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

#include "redir.h"

zpoly *make_poly(const Terms &terms) {
  zpoly *first = nullptr;
  // The link to fill next, so the first node needs no special case and empty terms give null.
  zpoly **tail = &first;
  for (auto [power, coeff] : terms) {
    *tail = zpoly_create(power, coeff);
    tail = &(*tail)->next;
  }
  return first;
}

Terms terms_of(const zpoly *p) {
  Terms out;
  for (; p != nullptr; p = p->next) out.emplace_back(p->power, p->coeff);
  return out;
}

bool in_normal_form(const zpoly *p) {
  for (; p != nullptr; p = p->next) {
    if (zpoly_counts_as_zero(p->coeff)) return false;
    // Equal neighbours fail too: powers 0, 2, 2 stop at the first 2.
    if (p->next != nullptr && p->next->power <= p->power) return false;
  }
  return true;
}

// Comparing bytes tells 0.0 from -0.0 and lets a NaN equal itself, which == would not.
bool identical(const zpoly *a, const zpoly *b) {
  for (; a != nullptr && b != nullptr; a = a->next, b = b->next)
    if (a->power != b->power || std::memcmp(&a->coeff, &b->coeff, sizeof(double)) != 0) return false;
  return a == nullptr && b == nullptr;
}

std::string show(const zpoly *p) {
  std::ostringstream out;
  // 17 significant digits are enough to tell any two different doubles apart.
  out.precision(17);
  out << "[";
  for (; p != nullptr; p = p->next) out << "(" << p->power << ", " << p->coeff << ")" << (p->next ? ", " : "");
  out << "]";
  return out.str();
}

// A file that cannot be opened reads as "", the same as an empty one.
std::string read_file(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

namespace {

// The directory of temp_path and the process that made it, which alone
// removes it, with all in it, when it exits (a child forked by a test that
// exits runs the same handlers).
char temp_dir[] = "/tmp/morvaxin-test-XXXXXX";
pid_t temp_dir_owner = 0;

void remove_temp_dir() {
  if (getpid() != temp_dir_owner) return;
  // The error_code overload keeps a failed removal from throwing inside an exit handler.
  std::error_code ignored;
  std::filesystem::remove_all(temp_dir, ignored);
}

// In a forked child: becomes the program with these arguments, or exits with
// 127 when it cannot be run.
[[noreturn]] void exec_program(const std::string &program, const std::vector<std::string> &args) {
  std::vector<char *> argv;
  argv.push_back(const_cast<char *>(program.c_str()));
  for (const std::string &a : args) argv.push_back(const_cast<char *>(a.c_str()));
  argv.push_back(nullptr);
  execv(program.c_str(), argv.data());
  // _exit skips the exit handlers and stdio buffers inherited from the parent, which exit would
  // run and flush a second time.
  _exit(127);
}

}  // namespace

std::string temp_path(const std::string &name) {
  static const std::string dir = [] {
    // mkdtemp writes the real name into temp_dir, where remove_temp_dir finds it. On failure no
    // handler is registered, so the shared /tmp is never removed.
    if (mkdtemp(temp_dir) == nullptr) return std::string("/tmp");
    temp_dir_owner = getpid();
    std::atexit(remove_temp_dir);
    return std::string(temp_dir);
  }();
  return dir + "/" + name;
}

std::string capture(const std::function<void()> &body) {
  static int serial = 0;
  const std::string path = temp_path("capture-" + std::to_string(serial++) + ".txt");
  redir_open(path.c_str(), "w");
  body();
  redir_close();
  std::string text = read_file(path);
  std::remove(path.c_str());
  return text;
}

std::string text_of(const zpoly *p) {
  return capture([p] { zpoly_write(p); });
}

std::string text_of(polyphase_matrix m) {
  return capture([m] { polyphase_matrix_write(m); });
}

RunResult run_program(const std::string &program, const std::vector<std::string> &args,
                      const std::string &stdout_path,
                      const std::vector<std::pair<std::string, std::string>> &environment) {
  static int serial = 0;
  const std::string out_path =
      stdout_path.empty() ? temp_path("run-" + std::to_string(serial) + ".out") : stdout_path;
  // Only this name advances serial, so both files of a run share a number: run-0.out, run-0.err.
  const std::string err_path = temp_path("run-" + std::to_string(serial++) + ".err");
  const pid_t pid = fork();
  if (pid == 0) {
    const int out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(out, 1);
    dup2(err, 2);
    for (const auto &[name, value] : environment) setenv(name.c_str(), value.c_str(), 1);
    exec_program(program, args);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  RunResult result;
  // A child killed by signal 9 gives 137; a program that could not be started gives 127.
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  result.out = stdout_path.empty() ? read_file(out_path) : std::string();
  result.err = read_file(err_path);
  return result;
}

FaultRuns::FaultRuns(const std::string &program, const std::vector<std::string> &args) : program_(program) {
  int to_server[2], from_server[2];
  // Close-on-exec keeps the test's pipe ends out of the server and other programs; a stray copy of
  // the write end would hide end of file. On failure the descriptors stay -1, which run reports.
  if (pipe2(to_server, O_CLOEXEC) != 0 || pipe2(from_server, O_CLOEXEC) != 0) return;
  const pid_t pid = fork();
  if (pid == 0) {
    // The server's ends stay open across exec; the test's close.
    fcntl(to_server[0], F_SETFD, 0);
    fcntl(from_server[1], F_SETFD, 0);
    // Read end first: pipes 3,4 and 5,6 give "3 6".
    setenv("MORVAXIN_FAULT_SERVER", (std::to_string(to_server[0]) + " " + std::to_string(from_server[1])).c_str(), 1);
    exec_program(program, args);
  }
  close(to_server[0]);
  close(from_server[1]);
  pid_ = pid;
  requests_ = to_server[1];
  replies_ = from_server[0];
}

FaultRuns::~FaultRuns() {
  // Closed before the wait, so that a server reading requests sees end of file.
  if (requests_ >= 0) close(requests_);
  if (replies_ >= 0) close(replies_);
  if (pid_ > 0) waitpid(pid_, nullptr, 0);
}

RunResult FaultRuns::run(long n, const std::string &stdout_path) {
  static int serial = 0;
  const std::string out_path =
      stdout_path.empty() ? temp_path("fault-run-" + std::to_string(serial) + ".out") : stdout_path;
  const std::string err_path = temp_path("fault-run-" + std::to_string(serial++) + ".err");
  const std::string request = std::to_string(n) + "\n" + out_path + "\n" + err_path + "\n";
  // Status -1 marks a run that got no answer; err then says why.
  RunResult result{-1, "", ""};
  if (requests_ < 0 || write(requests_, request.data(), request.size()) != static_cast<ssize_t>(request.size())) {
    result.err = "could not ask " + program_ + " for a run";
    return result;
  }
  std::string reply;
  char c = 0;
  while (read(replies_, &c, 1) == 1 && c != '\n') reply += c;
  // At end of file c keeps the last byte read, or 0, so a reply cut short is caught here.
  if (c != '\n' || reply.empty()) {
    result.err = program_ + " stopped serving runs";
    return result;
  }
  result.status = std::atoi(reply.c_str());
  result.out = stdout_path.empty() ? read_file(out_path) : std::string();
  result.err = read_file(err_path);
  return result;
}

bool matches(const std::string &text, const std::string &pattern) { return std::regex_match(text, std::regex(pattern)); }

bool contains_match(const std::string &text, const std::string &pattern) {
  return std::regex_search(text, std::regex(pattern));
}

std::optional<std::string> first_group(const std::string &text, const std::string &pattern) {
  std::smatch m;
  // A pattern without groups leaves m.size() at 1 and gives nullopt; a group that took no part
  // gives "".
  if (!std::regex_search(text, m, std::regex(pattern)) || m.size() < 2) return std::nullopt;
  return m[1].str();
}

std::string replace_matches(const std::string &text, const std::string &pattern, const std::string &with) {
  return std::regex_replace(text, std::regex(pattern), with);
}
