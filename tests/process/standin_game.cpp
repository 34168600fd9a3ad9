// A stand-in game for the process tests. It takes no arguments, as the launcher passes
// none: what it does is read from "behaviour.txt" in its working folder, one word and
// an optional number:
//   exit N  copy "input.txt" to "output.txt", then end with code N
//   sleep   write its pid to "pid.txt", then wait to be killed
//   tree    start /bin/sleep as a child (another image name), write "child.pid" and
//           "pid.txt", then wait to be killed
// Without the file it ends with 3, so a wrong working folder shows.
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

namespace {

// Written under another name and renamed, so a reader never sees half a number.
void write_atomically(const std::string& name, const std::string& text) {
    const std::string temporary = name + ".tmp";
    std::ofstream(temporary) << text;
    std::rename(temporary.c_str(), name.c_str());
}

[[noreturn]] void wait_forever() {
    for (;;) pause();
}

}  // namespace

int main() {
    std::ifstream behaviour("behaviour.txt");
    std::string word;
    int code = 0;
    if (!(behaviour >> word)) return 3;
    behaviour >> code;

    if (word == "exit") {
        std::ifstream input("input.txt");
        std::ostringstream text;
        text << input.rdbuf();
        write_atomically("output.txt", text.str());
        return code;
    }
    if (word == "sleep") {
        write_atomically("pid.txt", std::to_string(getpid()));
        wait_forever();
    }
    if (word == "tree") {
        const pid_t child = fork();
        if (child == 0) {
            execl("/bin/sleep", "sleep", "infinity", static_cast<char*>(nullptr));
            _exit(127);
        }
        write_atomically("child.pid", std::to_string(child));
        write_atomically("pid.txt", std::to_string(getpid()));
        wait_forever();
    }
    return 4;
}
