// vsthost: renders an audio file through a VST 2.4 plug-in, offline, or shows its editor.

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "host/EditorWindow.h"
#include "host/SoundFile.h"
#include "host/VstPlugin.h"

using namespace vkr::host;

namespace {

// The defaults, limits and exit statuses in this text repeat Options, maxBlockSize,
// maxEditorSeconds and Exit, so a change there has to be made here too.
const char* usage =
    "usage: vsthost [options] PLUGIN.so INPUT.wav OUTPUT.wav [Name=value ...] [@FRAME:Name=value ...]\n"
    "       vsthost --list PLUGIN.so\n"
    "       vsthost --editor SECONDS PLUGIN.so [Name=value ...]\n"
    "Renders INPUT (mono or stereo) through the plug-in at the file's sampling rate and\n"
    "writes the plug-in's outputs to the WAV file OUTPUT. Parameters are set by the names\n"
    "the plug-in reports (a name cut to 8 characters may be given whole; letter case is\n"
    "ignored when nothing matches exactly), to values from 0 to 1.\n"
    "@FRAME:Name=value moves a parameter at frame FRAME of INPUT (counted from 0): the\n"
    "rendering is split into blocks there and the value is set before the block that\n"
    "starts at FRAME, after the plug-in has been resumed (Name=value settings come before\n"
    "resume). Moves may come in any order; moves at one frame are applied in the order\n"
    "given.\n"
    "With --editor, opens the plug-in's editor in a window on the X display ($DISPLAY) for\n"
    "SECONDS, until the window is closed or vsthost gets SIGINT or SIGTERM; prints the\n"
    "window's id, every parameter change the editor reports (\"automate NAME VALUE\"), and\n"
    "at the end the parameters with the values the plug-in reports, and how many of the\n"
    "plug-in's calls to the host came on another thread than the one that opened the editor.\n"
    "options:\n"
    "  -b, --block-size N   frames per block, 1 to 65536 (default 512)\n"
    "  -f, --format F       output samples: float (default), pcm16 or pcm24\n"
    "  -q, --quiet          no progress line and no summary\n"
    "  -l, --list           print the plug-in's parameters with their starting values\n"
    "  -e, --editor SECONDS show the editor for SECONDS (up to 86400)\n"
    "  -h, --help           print this text\n"
    "exit status: 0 rendered (or editor shown); 1 rendering failed, or the plug-in wrote\n"
    "samples that are not finite (written as 0), or the editor could not be shown; 2 bad\n"
    "command line or parameter; 3 plug-in not loaded (or without an editor); 4 audio file\n"
    "error\n";

enum Exit { Ok = 0, Failed = 1, Usage = 2, NoPlugin = 3, FileError = 4 };

constexpr int maxBlockSize = 65536;
// Upper limit for the plug-in's inputs and for its outputs, which bounds the buffers render
// allocates.
constexpr int maxChannels = 64;
constexpr double maxEditorSeconds = 86400.0;
// How often the editor gets its idle call.
constexpr int editorIdleMilliseconds = 20;
// Files longer than this get a progress line.
constexpr double progressSeconds = 10.0;

// Thrown to end the program with a given exit status. It is not a std::exception, so main catches
// it by its own type; an empty message prints nothing, which is how --help leaves with status 0.
struct Failure {
    Exit code;
    std::string message;
};

// A parameter move at a frame of the input, as given (@FRAME:Name=value).
struct Move {
    std::int64_t frame;
    std::string name;
    // Still text: it is turned into a number by findSetting, once the plug-in is loaded and the
    // name can be looked up.
    std::string value;
    // The whole argument, kept for error messages.
    std::string text;
};

struct Options {
    int blockSize = 512;
    SoundFile::Samples samples = SoundFile::Samples::Float;
    bool quiet = false;
    bool list = false;
    double editorSeconds = 0; // above 0: show the editor
    // In the order given: the plug-in alone for --list and --editor, otherwise PLUGIN, INPUT,
    // OUTPUT.
    std::vector<std::string> files;
    std::vector<std::pair<std::string, std::string>> settings;
    std::vector<Move> moves;
};

int parseBlockSize(const std::string& text) {
    int n = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
    // from_chars stops at the first character that does not fit, so the end is compared too:
    // "512x" is refused although 512 was read. A number too large for int sets ec.
    if (ec != std::errc() || end != text.data() + text.size() || n < 1 || n > maxBlockSize)
        throw Failure{Usage, "block size '" + text + "' is not a whole number from 1 to " +
                                 std::to_string(maxBlockSize)};
    return n;
}

// A parameter value: a finite number from 0 to 1, read the same in every locale.
float parseValue(const std::string& name, const std::string& text) {
    float v = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    // The range is tested as a negated condition because from_chars accepts "nan", which fails
    // both comparisons and so is refused.
    if (ec != std::errc() || end != text.data() + text.size() || !(v >= 0.0f && v <= 1.0f))
        throw Failure{Usage, "value of " + name + " must be a number from 0 to 1, not '" + text + "'"};
    return v;
}

double parseSeconds(const std::string& text) {
    double v = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    // Zero is refused because Options uses 0 seconds to mean that no editor was asked for.
    if (ec != std::errc() || end != text.data() + text.size() || !(v > 0 && v <= maxEditorSeconds))
        throw Failure{Usage, "editor time '" + text + "' is not a number of seconds above 0 and up to " +
                                 std::to_string(static_cast<int>(maxEditorSeconds))};
    return v;
}

// Splits "@48000:Mix=0.5" at the colon (position 6) and the first '=' after it (position 10): the
// frame is the text between '@' and the colon, the name "Mix" and the value "0.5". The caller has
// already seen the leading '@'.
Move parseMove(const std::string& text) {
    const size_t colon = text.find(':');
    const size_t eq = text.find('=', colon == std::string::npos ? 0 : colon);
    if (colon == std::string::npos || eq == std::string::npos || eq == colon + 1)
        throw Failure{Usage, "move '" + text + "' is not of the form @FRAME:Name=value"};
    std::int64_t frame = 0;
    const char* first = text.data() + 1;
    const char* last = text.data() + colon;
    auto [end, ec] = std::from_chars(first, last, frame);
    // The minus sign is tested separately, since from_chars would read "-5" without an error, and
    // even "-0" is not taken as a frame. A frame too large for 64 bits sets ec.
    if (first == last || *first == '-' || ec != std::errc() || end != last)
        throw Failure{Usage, "frame of move '" + text + "' is not a whole number of 0 or more"};
    return {frame, text.substr(colon + 1, eq - colon - 1), text.substr(eq + 1), text};
}

Options parse(int argc, char** argv) {
    Options o;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        // Takes the following argument as the option's value and moves i past it, so that the loop
        // does not read it again.
        auto next = [&]() -> std::string {
            if (i + 1 >= argc)
                throw Failure{Usage, a + " needs a value"};
            return argv[++i];
        };
        if (a == "-h" || a == "--help") {
            std::fputs(usage, stdout);
            throw Failure{Ok, ""};
        } else if (a == "-b" || a == "--block-size") {
            o.blockSize = parseBlockSize(next());
        } else if (a == "-f" || a == "--format") {
            std::string f = next();
            if (f == "float")
                o.samples = SoundFile::Samples::Float;
            else if (f == "pcm16")
                o.samples = SoundFile::Samples::Pcm16;
            else if (f == "pcm24")
                o.samples = SoundFile::Samples::Pcm24;
            else
                throw Failure{Usage, "unknown output format '" + f + "' (float, pcm16 or pcm24)"};
        } else if (a == "-q" || a == "--quiet") {
            o.quiet = true;
        } else if (a == "-l" || a == "--list") {
            o.list = true;
        } else if (a == "-e" || a == "--editor") {
            // Also lowers the number of file places from 3 to 1 for the arguments that follow, so
            // --editor has to stand before any Name=value setting.
            o.editorSeconds = parseSeconds(next());
        } else if (a.size() > 1 && a[0] == '-') {
            // A lone "-" does not come here; it is handled like any other plain argument.
            throw Failure{Usage, "unknown option " + a};
        } else if (a[0] == '@' && o.files.size() >= (o.editorSeconds > 0 ? 1u : 3u)) {
            // Arguments starting with '@' or containing '=' count as moves and settings only after
            // the file places are filled; before that they are file names, so an INPUT called
            // "a=b.wav" works.
            if (o.editorSeconds > 0)
                throw Failure{Usage, "moves at frames (" + a + ") need a rendering, not --editor"};
            o.moves.push_back(parseMove(a));
        } else if (size_t eq = a.find('='); eq != std::string::npos &&
                                            o.files.size() >= (o.editorSeconds > 0 ? 1u : 3u)) {
            if (eq == 0)
                throw Failure{Usage, "parameter setting '" + a + "' has no name"};
            // Split at the first '=', so any further one belongs to the value and is refused when
            // that is parsed.
            o.settings.emplace_back(a.substr(0, eq), a.substr(eq + 1));
        } else {
            if (o.files.size() >= (o.editorSeconds > 0 ? 1u : 3u))
                throw Failure{Usage, "parameter setting '" + a + "' is not of the form Name=value"};
            o.files.push_back(a);
        }
    }
    if (o.list && o.editorSeconds > 0)
        throw Failure{Usage, "--list and --editor do not go together"};
    // While parsing, --list still has three file places, so in "--list P.so Mix=1" the setting
    // lands in files. The count of 2 instead of 1 is what refuses it.
    size_t wanted = o.list || o.editorSeconds > 0 ? 1 : 3;
    if (o.files.size() != wanted || (o.list && !(o.settings.empty() && o.moves.empty())))
        throw Failure{Usage, o.list                 ? "--list takes the plug-in only"
                             : o.editorSeconds > 0 ? "--editor takes the plug-in and settings only"
                                                   : "PLUGIN, INPUT and OUTPUT are needed"};
    return o;
}

// Needs an effect that is not closed yet, as the counts, names and values are asked from the
// plug-in itself.
void listParameters(VstPlugin& plugin) {
    std::printf("%s: %d inputs, %d outputs, %d parameters\n", plugin.path().c_str(),
                plugin.numInputs(), plugin.numOutputs(), plugin.numParameters());
    for (VstInt32 i = 0; i < plugin.numParameters(); ++i)
        std::printf("%3d  %-10s %g\n", i, plugin.parameterName(i).c_str(),
                    static_cast<double>(plugin.getParameter(i)));
}

// Reports progress on stderr: on a terminal by rewriting one line, elsewhere by a new line
// whenever another ten percent is passed.
class Progress {
public:
    // Inside the initializer, shown and total are the parameters. At 44100 Hz a file needs more
    // than 441000 frames to get progress; a total of 0 therefore switches it off, and update does
    // not divide by it.
    Progress(bool shown, std::int64_t total, int rate)
        : shown(shown && total > progressSeconds * rate), tty(isatty(STDERR_FILENO)), total(total),
          last(std::chrono::steady_clock::now()) {}

    void update(std::int64_t done) {
        if (!shown)
            return;
        int percent = static_cast<int>(100 * done / total);
        auto now = std::chrono::steady_clock::now();
        // At most four rewrites a second, however small the blocks are.
        if (tty && now - last > std::chrono::milliseconds(250)) {
            std::fprintf(stderr, "\rvsthost: %3d%%", percent);
            last = now;
        } else if (!tty && percent / 10 > reported / 10) {
            // Comparing tens prints each step once: going from 19 to 20 prints 20%, and a jump
            // from 18 to 43 prints only 40%.
            std::fprintf(stderr, "vsthost: %d%%\n", percent / 10 * 10);
        }
        reported = percent;
    }

    void finish() {
        // Completes the rewritten line with a newline, so later output starts on its own line;
        // without a terminal update has already ended its lines.
        if (shown && tty)
            std::fputs("\rvsthost: 100%\n", stderr);
    }

private:
    bool shown;
    bool tty;
    std::int64_t total;
    std::chrono::steady_clock::time_point last;
    int reported = 0;
};

VstPlugin loadPlugin(const std::string& path) {
    try {
        // VstPlugin can be neither copied nor moved. Returning the temporary directly builds it in
        // the caller's variable, so the address stored in the effect record stays right.
        return VstPlugin(path);
    } catch (const HostError& e) {
        throw Failure{NoPlugin, e.what()};
    }
}

// The parameter index and value a user names.
std::pair<VstInt32, float> findSetting(VstPlugin& plugin, const std::string& name, const std::string& text) {
    try {
        // The braces evaluate from left to right, so an unknown name is reported before a bad
        // value. A bad value already throws Failure and passes the handler below untouched.
        return {plugin.findParameter(name), parseValue(name, text)};
    } catch (const HostError& e) {
        throw Failure{Usage, e.what()};
    }
}

// The parameter index and value of each Name=value setting.
std::vector<std::pair<VstInt32, float>> findSettings(VstPlugin& plugin,
                                                     const std::vector<std::pair<std::string, std::string>>& settings) {
    std::vector<std::pair<VstInt32, float>> values;
    for (const auto& [name, text] : settings)
        values.push_back(findSetting(plugin, name, text));
    return values;
}

// A move resolved to its parameter.
struct Automation {
    std::int64_t frame;
    VstInt32 index;
    float value;
};

// The moves in the order of their frames (moves at one frame keep their order), each inside
// the input's `frames`.
std::vector<Automation> findMoves(VstPlugin& plugin, const std::vector<Move>& moves, std::int64_t frames,
                                  const std::string& input) {
    std::vector<Automation> found;
    for (const Move& m : moves) {
        auto [index, value] = findSetting(plugin, m.name, m.value);
        // Frames count from 0, so the last one allowed is frames - 1, and an empty input takes no
        // moves at all.
        if (m.frame >= frames)
            throw Failure{Usage, "move '" + m.text + "' lies past the end of " + input + " (" +
                                     std::to_string(frames) + " frames)"};
        found.push_back({m.frame, index, value});
    }
    // The sort has to be stable: of two moves of one parameter at the same frame, the one given
    // last must win.
    std::stable_sort(found.begin(), found.end(),
                     [](const Automation& a, const Automation& b) { return a.frame < b.frame; });
    return found;
}

// Written by the signal handler and polled by the editor loop; volatile sig_atomic_t is the plain
// type a handler may write to.
volatile sig_atomic_t stopRequested = 0;

void requestStop(int) { stopRequested = 1; }

// Prints the parameter changes the plug-in reported since the first `reported` ones.
void reportEdits(VstPlugin& plugin, size_t& reported) {
    // Works on a copy of the list, so the lock is not held while the plug-in is asked for names.
    // The caller keeps the counter between calls, which makes each edit print once.
    const std::vector<VstPlugin::Edit> edits = plugin.edits();
    for (; reported < edits.size(); ++reported) {
        const VstPlugin::Edit& e = edits[reported];
        const std::string name = plugin.parameterName(e.index);
        if (e.opcode == audioMasterAutomate)
            std::printf("automate %s %g\n", name.c_str(), static_cast<double>(e.value));
        else
            std::printf("%s edit %s\n", e.opcode == audioMasterBeginEdit ? "begin" : "end", name.c_str());
    }
}

// Tells how many of the plug-in's host calls came on a thread other than this one, and
// which opcodes they had.
void reportCallbackThreads(const VstPlugin& plugin) {
    // Takes the calling thread as the editor's, so this must run on the thread that opened the
    // editor.
    const std::thread::id editorThread = std::this_thread::get_id();
    const std::vector<VstPlugin::Callback> calls = plugin.callbacks();
    // A set, so each opcode is printed once and in ascending order.
    std::set<VstInt32> foreign;
    size_t others = 0;
    for (const VstPlugin::Callback& c : calls)
        if (c.thread != editorThread) {
            ++others;
            foreign.insert(c.opcode);
        }
    std::string opcodes;
    for (VstInt32 opcode : foreign)
        opcodes += " " + std::to_string(opcode);
    std::printf("vsthost: %zu host calls, %zu on another thread than the editor's%s%s\n", calls.size(),
                others, others ? ", opcodes" : "", opcodes.c_str());
}

int showEditor(const Options& o) {
    // Lines reach a reader on a pipe as they are printed.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    VstPlugin plugin = loadPlugin(o.files[0]);
    // Hosts expect an editor's calls on their GUI thread: this one, which opens the editor.
    plugin.recordCallbacks();
    // Resolved before the effect is opened, so a wrong name or value ends the run before a window
    // appears.
    const std::vector<std::pair<VstInt32, float>> values = findSettings(plugin, o.settings);
    if (!(plugin.effect()->flags & effFlagsHasEditor))
        throw Failure{NoPlugin, "the plug-in has no editor"};
    plugin.open();
    for (auto [index, value] : values)
        plugin.setParameter(index, value);

    // The plug-in sets this pointer to a rectangle of its own. If it leaves it null, the size
    // becomes 0 x 0 and EditorWindow raises it to its minimum.
    ERect* rect = nullptr;
    plugin.dispatch(effEditGetRect, 0, 0, &rect);
    const int width = rect ? rect->right - rect->left : 0;
    const int height = rect ? rect->bottom - rect->top : 0;
    // Declared after the plug-in, so if an exception leaves this function the window is destroyed
    // first and the plug-in after it.
    std::unique_ptr<EditorWindow> window;
    try {
        window = std::make_unique<EditorWindow>(width, height, "vsthost: " + o.files[0]);
    } catch (const HostError& e) {
        throw Failure{Failed, e.what()};
    }
    // Replaces the default action, which would end the process at once, so that a signal leaves
    // the loop and the editor is still closed in order.
    struct sigaction stop {};
    stop.sa_handler = requestStop;
    sigemptyset(&stop.sa_mask);
    sigaction(SIGINT, &stop, nullptr);
    sigaction(SIGTERM, &stop, nullptr);

    // The window id itself travels in the pointer argument; it is a number, not an address. An
    // answer of 0 is taken as a refusal.
    if (plugin.dispatch(effEditOpen, 0, 0, reinterpret_cast<void*>(static_cast<uintptr_t>(window->id()))) == 0)
        throw Failure{Failed, "the plug-in's editor did not open"};
    std::printf("vsthost: editor open in window 0x%x, %d x %d\n", window->id(), width, height);
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(o.editorSeconds);
    size_t reported = 0;
    // Each round gives the plug-in its idle call, then handles window events for up to 20 ms, so a
    // signal or the end of the time is noticed after about one round.
    while (!stopRequested && std::chrono::steady_clock::now() < end) {
        plugin.dispatch(effEditIdle);
        const bool shown = window->wait(editorIdleMilliseconds);
        // Printed before the loop is left, so edits from the round in which the window was closed
        // are not lost.
        reportEdits(plugin, reported);
        if (!shown)
            break;
    }
    // The editor is closed while its parent window still exists; the window goes only afterwards.
    plugin.dispatch(effEditClose);
    // Catches edits the plug-in reports while its editor closes.
    reportEdits(plugin, reported);
    std::printf("vsthost: editor closed\n");
    window.reset();
    listParameters(plugin);
    // Closed only after the list was printed, which needs the effect, and before the thread
    // report, so calls made during closing are counted as well. The recorded list belongs to the
    // host's object and outlives the effect.
    plugin.close();
    reportCallbackThreads(plugin);
    return Ok;
}

bool sameFile(const std::string& a, const std::string& b) {
    std::error_code ec;
    // Compares the files themselves, not the spelling, so a link to INPUT is found. On an error,
    // such as an OUTPUT that does not exist yet, it answers false.
    return std::filesystem::equivalent(a, b, ec);
}

int render(const Options& o) {
    const std::string& inputPath = o.files[1];
    const std::string& outputPath = o.files[2];
    // Creating OUTPUT replaces the file, which would destroy the input while it is being read.
    if (sameFile(inputPath, outputPath))
        throw Failure{Usage, "OUTPUT must not be the INPUT file"};

    // A SoundFile has no empty state to assign to later, so a lambda called on the spot turns the
    // error into a Failure within the initialization.
    SoundFile input = [&] {
        try {
            return SoundFile::read(inputPath);
        } catch (const SoundFileError& e) {
            throw Failure{FileError, e.what()};
        }
    }();
    if (input.channels() > 2)
        throw Failure{FileError, inputPath + " has " + std::to_string(input.channels()) +
                                     " channels; mono and stereo files are handled"};

    VstPlugin plugin = loadPlugin(o.files[0]);
    const int ins = plugin.numInputs();
    const int outs = plugin.numOutputs();
    if (!(plugin.effect()->flags & effFlagsCanReplacing))
        throw Failure{NoPlugin, "the plug-in offers no replacing processing"};
    // The plug-in may have more inputs than the file has channels, but not fewer: a stereo file
    // needs at least 2 inputs, a mono file at least 1.
    if (ins < input.channels() || outs < 1 || ins > maxChannels || outs > maxChannels)
        throw Failure{NoPlugin, "the plug-in has " + std::to_string(ins) + " inputs and " + std::to_string(outs) +
                                    " outputs; the file has " + std::to_string(input.channels()) + " channels"};

    // Settings and moves are checked before OUTPUT is created, so a mistake in them leaves an
    // existing file alone.
    const std::vector<std::pair<VstInt32, float>> values = findSettings(plugin, o.settings);
    const std::vector<Automation> moves = findMoves(plugin, o.moves, input.frames(), inputPath);

    // A mono file feeds every input; the others are reported as not connected.
    const int channels = input.channels();
    const int block = o.blockSize;
    std::vector<std::vector<float>> inBuffers(static_cast<size_t>(channels), std::vector<float>(block));
    std::vector<float> silent(static_cast<size_t>(block), 0.0f);
    std::vector<std::vector<float>> outBuffers(static_cast<size_t>(outs), std::vector<float>(block));
    std::vector<float*> inPointers, outPointers;
    // With two inputs, a mono file gives both the same buffer; with four inputs, a stereo file
    // fills the first two and the others get silence. The buffers must not be resized from here
    // on, as the plug-in is handed these raw pointers for every block.
    for (int i = 0; i < ins; ++i)
        inPointers.push_back(i < channels ? inBuffers[static_cast<size_t>(i)].data()
                             : channels == 1 ? inBuffers[0].data()
                                             : silent.data());
    for (auto& b : outBuffers)
        outPointers.push_back(b.data());
    std::vector<float> interleavedIn(static_cast<size_t>(block) * static_cast<size_t>(channels));
    std::vector<float> interleavedOut(static_cast<size_t>(block) * static_cast<size_t>(outs));

    plugin.setConnectedInputs(channels);
    plugin.open();
    // Rate and block size are set before resume, as VST expects. The block size is a maximum:
    // blocks before a move and at the end of the file can be shorter.
    plugin.setSampleRate(static_cast<float>(input.rate()));
    plugin.setBlockSize(block);
    for (auto [index, value] : values)
        plugin.setParameter(index, value);
    plugin.resume();

    SoundFile output = [&] {
        try {
            return SoundFile::write(outputPath, input.rate(), outs, o.samples);
        } catch (const SoundFileError& e) {
            throw Failure{FileError, e.what()};
        }
    }();
    Progress progress(!o.quiet, input.frames(), input.rate());
    long notFinite = 0;
    std::int64_t done = 0;
    size_t nextMove = 0;
    auto start = std::chrono::steady_clock::now();
    try {
        for (;;) {
            // The moves due at this frame; the block ends where the next one is due.
            for (; nextMove < moves.size() && moves[nextMove].frame <= done; ++nextMove)
                plugin.setParameter(moves[nextMove].index, moves[nextMove].value);
            // Every move due by now has been applied, so the next one lies after done and the
            // length is at least 1. With 512-frame blocks and a move at 700, the blocks run 0 to
            // 511 and 512 to 699, and the value is set before the one starting at 700.
            std::int64_t frames = block;
            if (nextMove < moves.size())
                frames = std::min(frames, moves[nextMove].frame - done);
            // May give fewer frames than asked for; all that follows counts with got, so moves
            // stay tied to the true position.
            std::int64_t got = input.readFrames(interleavedIn.data(), frames);
            if (got == 0)
                break;
            for (std::int64_t f = 0; f < got; ++f)
                for (int c = 0; c < channels; ++c)
                    inBuffers[static_cast<size_t>(c)][static_cast<size_t>(f)] =
                        interleavedIn[static_cast<size_t>(f * channels + c)];
            plugin.processReplacing(inPointers.data(), outPointers.data(), static_cast<VstInt32>(got));
            for (std::int64_t f = 0; f < got; ++f)
                for (int c = 0; c < outs; ++c) {
                    float v = outBuffers[static_cast<size_t>(c)][static_cast<size_t>(f)];
                    // Infinities and NaN would spoil the file, so they become 0. The count is per
                    // sample, not per frame, and decides the exit status.
                    if (!std::isfinite(v)) {
                        ++notFinite;
                        v = 0.0f;
                    }
                    interleavedOut[static_cast<size_t>(f * outs + c)] = v;
                }
            output.writeFrames(interleavedOut.data(), got);
            done += got;
            progress.update(done);
        }
        // Inside the try block because finishing the file can fail too, and then it has to be
        // removed like after a failed write.
        output.close();
    } catch (const SoundFileError& e) {
        std::error_code ec;
        // An incomplete file is not left behind. The error code only keeps remove from throwing,
        // so the original message is the one reported.
        std::filesystem::remove(outputPath, ec);
        throw Failure{FileError, e.what()};
    }
    // Covers reading, processing, writing and closing the file, but not loading or preparing the
    // plug-in.
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    progress.finish();
    plugin.suspend();
    plugin.close();

    if (!o.quiet) {
        double audio = static_cast<double>(done) / input.rate();
        std::printf("vsthost: rendered %.2f s of audio in %.3f s, %.1fx real time\n", audio, seconds,
                    seconds > 0 ? audio / seconds : 0.0);
    }
    // Reported even with --quiet. The output file is kept, with zeros in those places, though the
    // exit status is 1.
    if (notFinite > 0) {
        std::fprintf(stderr, "vsthost: the plug-in wrote %ld samples that are not finite; written as 0\n",
                     notFinite);
        return Failed;
    }
    return Ok;
}

} // namespace

int main(int argc, char** argv) {
    try {
        Options o = parse(argc, argv);
        if (o.list) {
            // The effect is listed as built, without being opened, so the values shown are its
            // starting ones.
            VstPlugin plugin = loadPlugin(o.files[0]);
            listParameters(plugin);
            return Ok;
        }
        return o.editorSeconds > 0 ? showEditor(o) : render(o);
    } catch (const Failure& f) {
        if (!f.message.empty())
            std::fprintf(stderr, "vsthost: %s%s", f.message.c_str(), f.code == Usage ? "\n(vsthost --help tells more)\n" : "\n");
        return f.code;
    } catch (const std::exception& e) {
        // Other exceptions end here with status 1, such as a HostError from a plug-in step outside
        // the places that turn it into a Failure.
        std::fprintf(stderr, "vsthost: %s\n", e.what());
        return Failed;
    }
}
