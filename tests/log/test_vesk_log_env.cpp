// The environment and the default output, seen from a probe process started
// with a chosen environment: the log reads it once, at its first use.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

// Runs the probe as a fresh process for each environment under test, since a process that has
// already used the log no longer picks up changed variables. run() builds the child's environment
// and arguments, sends its stdout and stderr to files in a per-test folder, waits for it and
// returns both texts with its pid and times. Stdout carries what the probe reports, stderr or a
// log file what the default output wrote. expect_lines() takes that second kind apart with
// parse_output() and checks it against the run.
extern char** environ;

namespace {

namespace fs = std::filesystem;

// exit_code stays -1 when the probe could not be started or did not exit normally. started and
// ended are whole seconds that bracket the process's life.
struct ProbeRun {
    int exit_code = -1;
    pid_t pid = 0;
    std::time_t started = 0;
    std::time_t ended = 0;
    std::string out;
    std::string err;
};

// A file that cannot be opened reads as empty text, so an absent file and an empty one look the
// same to callers. Binary mode keeps line breaks as they were written.
std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// One line of the default output, taken apart.
struct OutputLine {
    std::time_t when = 0;
    unsigned level = 0;
    unsigned long thread = 0;
    std::string text;
};

std::vector<OutputLine> parse_output(const std::string& output) {
    // The milliseconds are matched but not captured, so groups 7, 8 and 9 are level, thread and
    // text. In this grammar "." does not match "\r", so a carriage return left in the output makes
    // the line a bad one.
    static const std::regex shape(R"(^(\d{4})-(\d{2})-(\d{2})T(\d{2}):(\d{2}):(\d{2})\.\d{3}Z L(\d+) T(\d+) (.*)$)");
    std::vector<OutputLine> lines;
    // Checked up front because getline returns an unended last line just like an ended one.
    EXPECT_TRUE(output.empty() || output.back() == '\n') << "unended last line";
    std::istringstream in(output);
    std::string raw;
    while (std::getline(in, raw)) {
        std::smatch m;
        EXPECT_TRUE(std::regex_match(raw, m, shape)) << "bad line: " << raw;
        // EXPECT does not leave the function, and std::stoi would throw on the empty groups of a
        // failed match.
        if (m.empty()) {
            continue;
        }
        // std::tm counts years from 1900 and months from 0, so 2024-03 is stored as 124 and 2.
        std::tm utc{};
        utc.tm_year = std::stoi(m[1]) - 1900;
        utc.tm_mon = std::stoi(m[2]) - 1;
        utc.tm_mday = std::stoi(m[3]);
        utc.tm_hour = std::stoi(m[4]);
        utc.tm_min = std::stoi(m[5]);
        utc.tm_sec = std::stoi(m[6]);
        // timegm reads the fields as UTC, matching the "Z"; mktime would shift them by the local
        // time zone.
        lines.push_back({timegm(&utc), static_cast<unsigned>(std::stoul(m[7])), std::stoul(m[8]), m[9]});
    }
    return lines;
}

class LogEnvironment : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp replaces the XXXXXX in place, so it needs a writable string, which then holds
        // the real folder name.
        std::string pattern = (fs::path(testing::TempDir()) / "vesk_log_XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        dir_ = pattern;
    }
    void TearDown() override {
        std::error_code ignored;
        fs::remove_all(dir_, ignored);
    }

    // Runs the probe with this process's environment less every VESK_ variable,
    // plus `settings`.
    ProbeRun run(const std::vector<std::string>& settings, const std::vector<std::string>& steps) {
        std::vector<std::string> env;
        for (char** e = environ; *e != nullptr; ++e) {
            // Searching backwards from position 0 can match only at the start, which makes this a
            // prefix test.
            if (std::string_view(*e).rfind("VESK_", 0) != 0) {
                env.emplace_back(*e);
            }
        }
        env.insert(env.end(), settings.begin(), settings.end());
        // Pointers are taken only once env is complete: adding a string could reallocate the
        // vector and leave earlier pointers dangling. The same holds for args and argv, and both
        // arrays must end in a null pointer.
        std::vector<char*> envp;
        for (std::string& e : env) {
            envp.push_back(e.data());
        }
        envp.push_back(nullptr);

        std::vector<std::string> args{VESK_LOG_PROBE};
        args.insert(args.end(), steps.begin(), steps.end());
        std::vector<char*> argv;
        for (std::string& a : args) {
            argv.push_back(a.data());
        }
        argv.push_back(nullptr);

        const fs::path out = dir_ / "stdout";
        const fs::path err = dir_ / "stderr";
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // Truncation matters because one test may run the probe several times in the same folder,
        // and each result must hold its own run's output alone.
        posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);

        ProbeRun result;
        result.started = std::time(nullptr);
        const int spawned = posix_spawn(&result.pid, argv[0], &actions, nullptr, argv.data(), envp.data());
        posix_spawn_file_actions_destroy(&actions);
        EXPECT_EQ(spawned, 0) << "cannot start " << argv[0];
        // Without a started child there is no valid pid to wait for.
        if (spawned != 0) {
            return result;
        }
        int status = 0;
        // Waiting comes before reading the files, so the output is complete by then.
        EXPECT_EQ(waitpid(result.pid, &status, 0), result.pid);
        result.ended = std::time(nullptr);
        result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        result.out = read_file(out);
        result.err = read_file(err);
        EXPECT_EQ(result.exit_code, 0) << result.err;
        return result;
    }

    // Checks that `output` holds exactly `texts` from the probe's main thread
    // (whose id is the process id), each with its level and a current time.
    static void expect_lines(const std::string& output, const ProbeRun& run,
                             const std::vector<std::pair<unsigned, std::string>>& texts) {
        const std::vector<OutputLine> lines = parse_output(output);
        // Stops before the loop indexes both lists; it leaves only this function, and the calling
        // test goes on.
        ASSERT_EQ(lines.size(), texts.size()) << output;
        for (std::size_t i = 0; i < lines.size(); ++i) {
            EXPECT_EQ(lines[i].level, texts[i].first);
            EXPECT_EQ(lines[i].text, texts[i].second);
            EXPECT_EQ(lines[i].thread, static_cast<unsigned long>(run.pid));
            // Both bounds allow two seconds of slack: a run from 100 to 101 accepts stamps from 98
            // to 103.
            EXPECT_GE(lines[i].when, run.started - 2);
            EXPECT_LE(lines[i].when, run.ended + 2);
        }
    }

    fs::path dir_;
};

// The probe's lines as the default output writes them: one "\n" in place of
// the line break, blanks after it dropped, the blank before it kept.
const std::pair<unsigned, std::string> line_zero{0, "level zero "};
const std::pair<unsigned, std::string> line_one{1, "level one -1 "};
const std::pair<unsigned, std::string> line_four{4, "level four 0xa1220001 "};
const std::pair<unsigned, std::string> line_five{5, "level five [5] "};
const std::pair<unsigned, std::string> line_six{6, "ThreadAudioPlay stop. "};

TEST_F(LogEnvironment, WithoutEnvironmentNothingIsWritten) {
    const ProbeRun run = this->run({}, {"level", "lines"});
    EXPECT_EQ(run.out, "level=-1\n");
    EXPECT_EQ(run.err, "");
}

TEST_F(LogEnvironment, LevelFromTheEnvironmentFiltersStderr) {
    struct Case {
        const char* value;
        int level;
        std::vector<std::pair<unsigned, std::string>> lines;
    };
    // A level lets through the lines at or below it: 4 gives those at 0, 1 and 4. The probe's
    // level 7 line appears in no case, as 6 is the highest level used here.
    const std::vector<Case> cases = {
        {"0", 0, {line_zero}},
        {"1", 1, {line_zero, line_one}},
        {"4", 4, {line_zero, line_one, line_four}},
        {"6", 6, {line_zero, line_one, line_four, line_five, line_six}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        const ProbeRun run = this->run({std::string("VESK_LOG_LEVEL=") + c.value}, {"level", "lines"});
        EXPECT_EQ(run.out, "level=" + std::to_string(c.level) + "\n");
        expect_lines(run.err, run, c.lines);
    }
}

TEST_F(LogEnvironment, LevelOutsideZeroToSixIsIgnored) {
    // "44", " 4" and "4 " show that the whole value must be one digit; a lenient parser such as
    // atoi would read 44 or 4 from them.
    for (const char* value : {"7", "-1", "x", "", "44", " 4", "4 "}) {
        SCOPED_TRACE(testing::Message() << '"' << value << '"');
        const ProbeRun run = this->run({std::string("VESK_LOG_LEVEL=") + value}, {"level", "lines"});
        EXPECT_EQ(run.out, "level=-1\n");
        EXPECT_EQ(run.err, "");
    }
}

TEST_F(LogEnvironment, FileFromTheEnvironmentIsAppendedTo) {
    const fs::path log = dir_ / "probe.log";
    const std::vector<std::string> settings{"VESK_LOG_LEVEL=5", "VESK_LOG_FILE=" + log.string()};
    const ProbeRun first = run(settings, {"lines"});
    EXPECT_EQ(first.err, "");
    const std::string after_first = read_file(log);
    expect_lines(after_first, first, {line_zero, line_one, line_four, line_five});

    const ProbeRun second = run(settings, {"lines"});
    EXPECT_EQ(second.err, "");
    const std::string after_both = read_file(log);
    // Must stop here on failure: the substr below throws if the file became shorter than after the
    // first run. What follows the old text is then checked against the second run's own pid and
    // times.
    ASSERT_EQ(after_both.substr(0, after_first.size()), after_first) << "earlier lines lost";
    expect_lines(after_both.substr(after_first.size()), second, {line_zero, line_one, line_four, line_five});
}

TEST_F(LogEnvironment, FileWithoutLevelGetsNothing) {
    const fs::path log = dir_ / "probe.log";
    const ProbeRun run = this->run({"VESK_LOG_FILE=" + log.string()}, {"lines"});
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(read_file(log), "");
}

TEST_F(LogEnvironment, FileThatCannotBeOpenedFallsBackToStderr) {
    const fs::path log = dir_ / "no" / "such" / "folder" / "probe.log";
    const ProbeRun run = this->run({"VESK_LOG_LEVEL=1", "VESK_LOG_FILE=" + log.string()}, {"lines"});
    expect_lines(run.err, run, {line_zero, line_one});
    EXPECT_FALSE(fs::exists(log));
}

// The "lines" step runs twice, so stdout shows the first pass through the sink and stderr the
// second. The sink gets the raw "\r\n" and any blank after it, which the default output tidies
// away.
TEST_F(LogEnvironment, SinkTakesTheLinesAndNullRestoresTheDefault) {
    const ProbeRun run = this->run({"VESK_LOG_LEVEL=6"}, {"sink", "lines", "nosink", "lines"});
    EXPECT_EQ(run.out,
              "SINK 0 level zero \r\n|END\n"
              "SINK 1 level one -1 \r\n|END\n"
              "SINK 4 level four 0xa1220001 \r\n|END\n"
              "SINK 5 level five [5] \r\n|END\n"
              "SINK 6 ThreadAudioPlay stop. \r\n |END\n");
    expect_lines(run.err, run, {line_zero, line_one, line_four, line_five, line_six});
}

// Covers both orders: in the first and last runs the level is set before anything else uses the
// log, so reading the environment later must not bring 6 back; in the middle run "level" has
// already reported the environment's 0. Setting -3 reads back as -1.
TEST_F(LogEnvironment, LevelSetByTheProgramReplacesTheEnvironment) {
    const ProbeRun lowered = run({"VESK_LOG_LEVEL=6"}, {"set-level=1", "level", "lines"});
    EXPECT_EQ(lowered.out, "level=1\n");
    expect_lines(lowered.err, lowered, {line_zero, line_one});

    const ProbeRun raised = run({"VESK_LOG_LEVEL=0"}, {"level", "set-level=4", "lines"});
    EXPECT_EQ(raised.out, "level=0\n");
    expect_lines(raised.err, raised, {line_zero, line_one, line_four});

    const ProbeRun silenced = run({"VESK_LOG_LEVEL=6"}, {"set-level=-3", "level", "lines"});
    EXPECT_EQ(silenced.out, "level=-1\n");
    EXPECT_EQ(silenced.err, "");
}

}  // namespace
