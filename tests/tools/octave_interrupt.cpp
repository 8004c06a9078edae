// A user's Ctrl-C in GNU Octave: runs octave-cli on a pipe, starts a long call
// of a plug-in, sends SIGINT as the terminal does, and checks that the call
// ends without finishing its work, that the next command runs with the
// workspace intact, and that a call after the interrupts gives the same
// results, to the bit, as before them.
//   octave_interrupt OCTAVE_CLI MEX_FOLDER
// Prints the time from the signal to the next command's output of each
// interrupted call: a figure for bench/README.md, not a pass mark, since a
// busy machine may take many times as long. The waits below only bound a hang.
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <thread>

namespace {

using clock_type = std::chrono::steady_clock;

struct session {
    pid_t pid = -1;
    int to = -1, from = -1;
    std::string output;  // everything read so far

    void send(const std::string& line) const
    {
        if (write(to, line.data(), line.size()) != static_cast<ssize_t>(line.size())) {
            std::perror("write");
            std::exit(1);
        }
    }

    // Reads what the session has written so far, without waiting.
    void read_available()
    {
        pollfd p{from, POLLIN, 0};
        while (poll(&p, 1, 0) > 0 && (p.revents & POLLIN) != 0) {
            char buffer[4096];
            const ssize_t got = read(from, buffer, sizeof buffer);
            if (got <= 0) return;
            output.append(buffer, static_cast<std::size_t>(got));
        }
    }

    // Reads until `token` appears after `from_offset`; false on timeout or end of output.
    bool wait_for(const std::string& token, std::size_t from_offset, double seconds)
    {
        const auto end = clock_type::now() + std::chrono::duration<double>(seconds);
        while (output.find(token, from_offset) == std::string::npos) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - clock_type::now()).count();
            if (left <= 0) return false;
            pollfd p{from, POLLIN, 0};
            if (poll(&p, 1, static_cast<int>(left)) <= 0) continue;
            char buffer[4096];
            const ssize_t got = read(from, buffer, sizeof buffer);
            if (got <= 0) return false;
            output.append(buffer, static_cast<std::size_t>(got));
        }
        return true;
    }
};

session start(const char* octave, const char* folder)
{
    int in[2], out[2];
    if (pipe(in) != 0 || pipe(out) != 0) std::exit(1);
    session s;
    s.pid = fork();
    if (s.pid == 0) {
        dup2(in[0], 0);
        dup2(out[1], 1);
        dup2(out[1], 2);
        close(in[1]);
        close(out[0]);
        execlp(octave, octave, "--no-gui", "--norc", "--quiet", "--no-history", "--no-window-system", "--path",
               folder, static_cast<char*>(nullptr));
        _exit(127);
    }
    close(in[0]);
    close(out[1]);
    s.to = in[1];
    s.from = out[0];
    return s;
}

[[noreturn]] void fail(const session& s, const std::string& what)
{
    std::fprintf(stderr, "%s\n--- Octave's output ---\n%s\n", what.c_str(), s.output.c_str());
    if (s.pid > 0) kill(s.pid, SIGKILL);
    std::exit(1);
}

// The results of a small solve, printed to the bit.
const char* const small_solve =
    "[q{1:5}] = equilibrium([0 0 1 1], 0.45, theta, 0.5, [0.6 0.2 0.4 0], 0, 0, 0, 1); "
    "q = cellfun(@(v) v(:)', q, 'UniformOutput', false); "
    "printf('%s %s\\n', tag, sprintf('%.17g ', [q{:}])); fflush(stdout);\n";

// CPU seconds the session has used, all its threads together: unlike the
// clock, this does not grow while a busy machine keeps the session waiting.
double cpu_seconds(pid_t pid)
{
    std::FILE* f = std::fopen(("/proc/" + std::to_string(pid) + "/stat").c_str(), "r");
    if (f == nullptr) return -1;
    char text[4096];
    const std::size_t got = std::fread(text, 1, sizeof text - 1, f);
    std::fclose(f);
    text[got] = 0;
    // Fields after the command name, which ends at the last ')': utime is the 14th, stime the 15th.
    const char* p = std::strrchr(text, ')');
    if (p == nullptr) return -1;
    unsigned long long utime = 0, stime = 0;
    if (std::sscanf(p + 2, "%*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %llu %llu", &utime, &stime) != 2) return -1;
    return static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

struct interrupt_figures {
    double seconds;       // from the signal to the next command's output
    double cpu_after;     // CPU seconds the session used meanwhile
    double cpu_whole;     // CPU seconds of the whole call, uninterrupted
};

// Runs `call` to its end, measuring its CPU time; then starts it again,
// interrupts it once it has used `part` of the first run's CPU time, and checks
// that what it used after the signal is a small part of what was left: a call
// that ignored the interrupt, or was only stopped by the host once it had
// returned, would use the rest of its work.
interrupt_figures interrupt(session& s, const std::string& name, const std::string& call, double part)
{
    std::size_t mark = s.output.size();
    s.send("t0 = cputime; tic; " + call + " printf('whole " + name + " %.6f %.6f\\n', cputime - t0, toc); fflush(stdout);\n");
    if (!s.wait_for("whole " + name + " ", mark, 1800) || !s.wait_for("\n", s.output.find("whole " + name, mark), 10))
        fail(s, name + ": the uninterrupted call gave no end");
    double cpu_whole = 0;
    std::sscanf(s.output.c_str() + s.output.find("whole " + name, mark) + 7 + name.size(), "%lf", &cpu_whole);

    mark = s.output.size();
    s.send("printf('started " + name + "\\n'); fflush(stdout); " + call + " printf('finished " + name +
           "\\n'); fflush(stdout);\n");
    if (!s.wait_for("started " + name, mark, 300)) fail(s, name + ": the call did not start");
    // Progress is counted in the session's CPU time, not the clock's: on a busy
    // machine the clock of the first run says nothing about the second's.
    const double cpu_start = cpu_seconds(s.pid);
    const auto waiting = clock_type::now();
    while (cpu_seconds(s.pid) - cpu_start < part * cpu_whole) {
        s.read_available();
        if (s.output.find("finished " + name, mark) != std::string::npos) fail(s, name + ": ended before the signal");
        if (std::chrono::duration<double>(clock_type::now() - waiting).count() > 1800)
            fail(s, name + ": the call made no progress");
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    if (s.output.find("finished " + name, mark) != std::string::npos) fail(s, name + ": ended before the signal");
    const std::size_t before = s.output.size();
    const double cpu_sent = cpu_seconds(s.pid);
    const auto sent = clock_type::now();
    kill(s.pid, SIGINT);
    s.send("printf('answer %d\\n', workspace_mark); fflush(stdout);\n");
    if (!s.wait_for("answer 42", before, 1800)) fail(s, name + ": no answer after the interrupt");
    interrupt_figures f{};
    f.seconds = std::chrono::duration<double>(clock_type::now() - sent).count();
    f.cpu_after = cpu_seconds(s.pid) - cpu_sent;
    f.cpu_whole = cpu_whole;
    if (s.output.find("finished " + name, mark) != std::string::npos) fail(s, name + ": the call was not interrupted");
    // Half of what was left: freeing a large call's touched memory after the
    // signal costs CPU of its own, which a faster call does not shrink.
    if (cpu_sent < 0 || !(f.cpu_after < (1 - part) * cpu_whole / 2))
        fail(s, name + ": after the signal the call went on (" + std::to_string(f.cpu_after) + " CPU s of " +
                    std::to_string(cpu_whole) + ")");
    return f;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: octave_interrupt OCTAVE_CLI MEX_FOLDER\n");
        return 2;
    }
    signal(SIGPIPE, SIG_IGN);
    session s = start(argv[1], argv[2]);
    s.send("workspace_mark = 42; theta = [-1.0 2.5 -0.8 -0.2 1.6 1.2 0.6 0.5 0.25 0.2]; n = 22; "
           "tau = mod(0:n-1, 2); quality = 0.5 * sin(2.1 * (0:n-1) + 0.3); tag = 'before'; "
           "theta_day = [theta(1:5) 0.3 theta(6:7) 0.5 theta(8:10)]; weights = [0.5 tau(2:end)];\n");
    s.send(small_solve);
    s.send("printf('solved\\n'); fflush(stdout);\n");  // the whole line is in once this is
    if (!s.wait_for("solved", 0, 300)) fail(s, "the first small solve gave no results");
    const std::size_t line = s.output.find("before ");
    const std::string expected = s.output.substr(line + 7, s.output.find('\n', line) - line - 7);

    // Over the reading sets (a tau that is a weight; four demand results),
    // calls of about a second or two each here: a 17-paper solve, competitive
    // and joint (that one interrupted just after it began), a 23-paper demand call.
    const std::string solve17 = "daypart_pricing(weights(1:17), tau(1:17), 0.45, theta_day, 1, quality(1:17), 0, ";
    const auto solve = interrupt(s, "solve", "[p, x] = " + solve17 + "0, 0);", 0.3);
    const auto demand = interrupt(
        s, "demand", "[r1, r2, r3, r4] = demand([tau 1], 0.45, theta, [0.3 0.3], [quality 0], 0);", 0.3);
    const auto early = interrupt(s, "early", "[p, x] = " + solve17 + "1, 1);", 0.02);
    // 300 time-of-day markets of 14 papers (times of day as weights, so over
    // the reading sets) on two threads: the batch's own poll on the calling thread.
    const auto batch = interrupt(
        s, "batch",
        "m = 300; k = 14; b = struct('market', kron((1:m)', ones(k, 1)), 'tau', repmat(mod(0:k-1, 2)', m, 1), "
        "'quality', repmat(quality(1:k)', m, 1), 'morning', repmat(0.5, m * k, 1), 'beta_me', 0.3, "
        "'gamma_same_me', 0.5, 'rho', 0.45, 'beta_0', theta(1), 'alpha', theta(2), "
        "'beta_1', theta(3), 'beta_2', theta(4), 'beta_3', theta(5), 'gamma_same', theta(6), "
        "'gamma_diff', theta(7), 'a_h', theta(8), 'a_l', theta(9), 'MC', theta(10)); "
        "r = batch_equilibrium(b, 'threads', 2);",
        0.3);
    // A merger in a 400-paper market through the struct entries (by class counts).
    const auto merger = interrupt(
        s, "merger",
        "mk = newspaper_market('tau', mod(0:399, 2), 'quality', 0.5 * sin(2.1 * (0:399) + 0.3), 'rho', 0.45, "
        "'beta_0', theta(1), 'alpha', theta(2), 'beta_1', theta(3), 'beta_2', theta(4), 'beta_3', theta(5), "
        "'gamma_same', theta(6), 'gamma_diff', theta(7), 'a_h', theta(8), 'a_l', theta(9), 'MC', theta(10)); "
        "r = market_equilibrium(mk, 'owner', [1 1 2:399]);",
        0.3);
    std::printf("Ctrl-C to the next command, seconds (CPU seconds after the signal / of the whole call):\n");
    const std::pair<const char*, interrupt_figures> figures[] = {
        {"17-paper solve", solve}, {"23-paper demand", demand}, {"a solve just begun", early},
        {"a batch on two threads", batch}, {"a 400-paper merger", merger}};
    for (const auto& [what, f] : figures)
        std::printf("  %-24s %.3f (%.2f / %.2f)\n", what, f.seconds, f.cpu_after, f.cpu_whole);

    // The same small solve after the interrupts: the same bits.
    const std::size_t mark = s.output.size();
    s.send("tag = 'after';\n");
    s.send(small_solve);
    s.send("printf('solved\\n'); fflush(stdout);\n");
    if (!s.wait_for("solved", mark, 300)) fail(s, "the small solve after the interrupts gave no results");
    const std::size_t again = s.output.find("after ", mark);
    const std::string got = s.output.substr(again + 6, s.output.find('\n', again) - again - 6);
    if (got != expected) fail(s, "results differ after the interrupts:\n" + expected + "\n" + got);

    s.send("exit\n");
    int status = 0;
    waitpid(s.pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) fail(s, "Octave did not end normally");
    std::printf("1 passed, 0 failed\n");
    return 0;
}
