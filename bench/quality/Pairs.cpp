/*
 * Builds the test material of the quality benchmark: for each recipe a guide, a take, the truth
 * the take was warped from, and a clean version before room and noise. A stored pair is reused
 * when its saved recipe text equals the wanted one; otherwise the lines are spoken with espeak-ng
 * or the choir is rendered, the result is treated with sox and noise, warped, and written out. The
 * warp itself is not stored: it is worked out again from recipe, seed and truth length, so that
 * calculation must give the same answer on every run. Spoken lines have a cache of their own,
 * shared between pairs. The held-out list is the standard list with its material swapped, so the
 * two stay parallel.
 */
#include "Pairs.h"

#include "Signals.h"
#include "Wav.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <unistd.h>

namespace fs = std::filesystem;

namespace tq
{
namespace
{
// Bump when a change to the generators changes the audio of a recipe.
constexpr const char* kGeneratorVersion = "tavlo-quality pairs 2";
// Rendering and choirEdges both use this length; if they differed, the edges would no longer
// belong to the audio.
constexpr double kChoirSeconds = 12.0;

// The choir's seeds and vowels. The held-out choir sings another score with
// other singers, on the other two vowels.
std::uint64_t choirSeed (const Recipe& recipe, std::uint64_t seed, const char* purpose)
{
    // The temporary string lives until the whole return expression is done, so the pointer from
    // c_str() is still valid inside deriveSeed.
    return deriveSeed (seed, recipe.choirHeldOut ? (std::string (purpose) + ", held-out").c_str() : purpose);
}
// This is the guide's vowel; the take sings the next one. That gives 0 and 1 for the standard
// choir, 2 and 3 for the held-out one.
int choirVowel (const Recipe& recipe) { return recipe.choirHeldOut ? 2 : 0; }

struct Line
{
    const char* id;
    const char* language;
    // Passed to espeak-ng as -s, in words per minute.
    int speed;
    int wordGap;  // espeak-ng -g, 10 ms units
    // Adds -m to the command, so that espeak-ng interprets the prosody tags instead of treating
    // the text as plain.
    bool ssml;
    const char* text;
};

// The ids are what recipes refer to, in line and takeLine. A line and its harmony must come out
// equally long in samples, or makePair rejects the pair; hence the same words, speed and word gap
// in both.
const Line kLines[] = {
    { "night", "en-us", 150, 0, false,
      "Hold on to the night, we are running out of time, but the city lights keep shining on and on." },
    { "river", "en-us", 135, 0, false,
      "Every morning I walk down to the river and count the boats that drift along the silver water, "
      "then I wander slowly home again." },
    { "summer", "en-gb", 160, 0, false,
      "She said the summer would never end, so we danced until the street lights came on, "
      "and we sang all the way home through the rain." },
    // Sung-like: slow, with the pitch moved phrase by phrase.
    { "mountain", "en-us", 90, 0, true,
      "<speak><prosody pitch=\"+25%\">Carry me over</prosody> <prosody pitch=\"+60%\">the mountain,</prosody> "
      "<prosody pitch=\"-10%\">carry me home</prosody> <prosody pitch=\"+40%\">to the sea,</prosody> "
      "<prosody pitch=\"+10%\">where the morning</prosody> <prosody pitch=\"-20%\">is waiting for me.</prosody></speak>" },
    { "stars", "en-us", 80, 3, true,
      "<speak><prosody pitch=\"+50%\">Stay with me now,</prosody> <prosody pitch=\"+20%\">the stars are falling,</prosody> "
      "<prosody pitch=\"-15%\">and I can hear you</prosody> <prosody pitch=\"+35%\">calling my name.</prosody></speak>" },
    // A harmony to "mountain": the same words to another melody, moving
    // against it from phrase to phrase.
    { "mountain-harmony", "en-us", 90, 0, true,
      "<speak><prosody pitch=\"+55%\">Carry me over</prosody> <prosody pitch=\"+20%\">the mountain,</prosody> "
      "<prosody pitch=\"+30%\">carry me home</prosody> <prosody pitch=\"+5%\">to the sea,</prosody> "
      "<prosody pitch=\"+45%\">where the morning</prosody> <prosody pitch=\"+15%\">is waiting for me.</prosody></speak>" },

    // Held-out material: never listened to or measured while the engine was
    // built, so that its figures say how the engine does on words, languages
    // and voices it has not met. Each stands in for one line above.
    { "ho-lantern", "en-us", 170, 0, false,
      "Light a lantern in the window, I will find my way back home before the winter comes again." },
    { "ho-playa", "es", 140, 0, false,
      "Cada tarde bajo a la playa y miro las olas que llegan despacio, "
      "mientras el sol se esconde detrás de las montañas." },
    { "ho-nacht", "de", 150, 0, false,
      "Wir fuhren durch die lange Nacht, die Straßen waren leer, und irgendwo am Horizont begann ein neuer Tag." },
    { "ho-valley", "en-us", 95, 0, true,
      "<speak><prosody pitch=\"+30%\">Follow the river</prosody> <prosody pitch=\"+55%\">down to the valley,</prosody> "
      "<prosody pitch=\"-5%\">follow it slowly</prosody> <prosody pitch=\"+45%\">into the light,</prosody> "
      "<prosody pitch=\"0%\">and when the evening</prosody> <prosody pitch=\"-15%\">falls I will stay.</prosody></speak>" },
    { "ho-notte", "it", 85, 3, true,
      "<speak><prosody pitch=\"+45%\">Resta con me</prosody> <prosody pitch=\"+15%\">nella notte,</prosody> "
      "<prosody pitch=\"-10%\">canta per me</prosody> <prosody pitch=\"+30%\">il tuo nome.</prosody></speak>" },
    { "ho-valley-harmony", "en-us", 95, 0, true,
      "<speak><prosody pitch=\"+5%\">Follow the river</prosody> <prosody pitch=\"+25%\">down to the valley,</prosody> "
      "<prosody pitch=\"+35%\">follow it slowly</prosody> <prosody pitch=\"+10%\">into the light,</prosody> "
      "<prosody pitch=\"+40%\">and when the evening</prosody> <prosody pitch=\"+20%\">falls I will stay.</prosody></speak>" },
};

// Our voices, all on espeak-ng's Klatt synthesiser: unlike its default one,
// it does not round each sound to whole pitch periods, so a line keeps its
// timing at any pitch. A voice differs by its voicing source, formants,
// breath and roughness; never by a stress length or flutter, which would
// move the syllables.
struct Voice
{
    const char* name;
    // The range at 0 cents. variantBody scales both ends by the same factor, which keeps the
    // interval between them.
    double pitchLow, pitchHigh;  // Hz
    const char* body;
};

// Each body must end in a newline, because variantBody writes its pitch line straight after it.
const Voice kVoices[] = {
    { "plain", 82.0, 118.0, "klatt 1\n" },
    { "bright", 150.0, 230.0,
      "klatt 3\nformant 0 105 80 150\nformant 1 120 75 150 -50\nformant 2 135 70 150 -250\nformant 3 125 80 150\n"
      "formant 4 125 80 150\nformant 5 125 80 150\nformant 6 120 70 150\nbreath 0 2 3 3 3 3 3 2\n" },
    { "dark", 75.0, 108.0,
      "klatt 2\nformant 0 100 100 100\nformant 1 96 97 100\nformant 2 96 97 100\nformant 3 96 103 100\n"
      "formant 4 95 103 100\nformant 5 95 103 100\n" },
    { "breathy", 95.0, 135.0,
      "klatt 4\ntone 600 170 1200 135 2000 110\nformant 1 110 80 160\nformant 2 110 70 150\n"
      "breathw 150 150 200 200 400 400 400 400\nbreath 0 2 4 4 4 4 4 4\n" },
    { "rough", 100.0, 145.0,
      "klatt 5\nformant 1 104 95 100\nformant 2 92 90 110\nformant 3 108 100 100\nroughness 6\n" },

    // Held out, like the lines above: one for each voice.
    { "ho-plain", 95.0, 135.0, "klatt 1\nformant 1 102 100 100\nformant 2 98 100 100\n" },
    { "ho-bright", 170.0, 260.0,
      "klatt 3\nformant 0 110 80 150\nformant 1 125 80 150 -40\nformant 2 128 75 150 -200\nformant 3 120 80 150\n"
      "formant 4 120 80 150\nformant 5 120 80 150\nbreath 0 1 2 2 2 2 2 1\n" },
    { "ho-dark", 70.0, 100.0, "klatt 2\nformant 1 92 100 100\nformant 2 94 97 100\nformant 3 97 103 100\n" },
    { "ho-breathy", 110.0, 160.0,
      "klatt 4\ntone 500 160 1500 120 2500 100\nformant 1 106 80 160\n"
      "breathw 150 150 200 200 400 400 400 400\nbreath 0 3 5 5 5 5 4 4\n" },
    { "ho-rough", 120.0, 170.0, "klatt 5\nformant 1 100 90 100\nformant 2 96 95 110\nroughness 5\n" },
};

// Returns a pointer into the constant table, valid for the whole run, or null for an unknown name.
const Voice* findVoice (const std::string& name)
{
    for (const auto& v : kVoices)
        if (name == v.name)
            return &v;
    return nullptr;
}

// The variant file of a voice moved by some cents, and its name.
std::string variantName (const Voice& v, double cents)
{
    // Cents are rounded to a whole number for the name: rough at 400 becomes tq_rough_up400, dark
    // at -300 becomes tq_dark_down300, and anything that rounds to 0 gets no suffix.
    const auto c = std::lround (cents);
    return std::string ("tq_") + v.name + (c == 0 ? "" : (c > 0 ? "_up" : "_down") + std::to_string (std::labs (c)));
}

std::string variantBody (const Voice& v, double cents)
{
    // 1200 cents double the pitch. The ends are then rounded to whole hertz: plain at 700 cents
    // has a factor of about 1.498, so 82 and 118 Hz become 123 and 177. At 82 Hz one hertz is
    // about 21 cents, so smaller shifts may change nothing there.
    const double k = std::pow (2.0, cents / 1200.0);
    std::ostringstream b;
    b << "language variant\nname " << variantName (v, cents) << "\n" << v.body << "pitch "
      << std::lround (v.pitchLow * k) << ' ' << std::lround (v.pitchHigh * k) << '\n';
    return b.str();
}

// Null for an unknown id. "choir" is not in the table either, so callers must deal with it before
// they treat null as an error.
const Line* findLine (const std::string& id)
{
    for (const auto& l : kLines)
        if (id == l.id)
            return &l;
    return nullptr;
}

// Makes one shell word of any text. Inside single quotes only the quote itself is special, so each
// one closes the string, adds an escaped quote and opens it again: it's becomes 'it'\''s'.
std::string quote (const std::string& s)
{
    std::string q = "'";
    for (char c : s)
        q += c == '\'' ? std::string ("'\\''") : std::string (1, c);
    return q + "'";
}

std::string hex (std::uint64_t v)
{
    // Sixteen digits and the terminating zero. The zero padding gives every cache file a name of
    // the same length.
    char b[17];
    std::snprintf (b, sizeof b, "%016llx", static_cast<unsigned long long> (v));
    return b;
}

std::uint64_t hashText (const std::string& s)
{
    // Each byte is xored in and the product wraps modulo 2^64, which is well defined for unsigned
    // types. Reading the bytes as unsigned char keeps those above 127, as in the accented Spanish
    // and German lines, from being sign-extended. Changing either constant renames every cached
    // source, so all of them would be spoken again.
    std::uint64_t h = 1469598103934665603ull;
    for (unsigned char c : s)
        h = (h ^ c) * 1099511628211ull;
    return h;
}

bool run (const std::string& command, const std::string& log, std::string& error)
{
    // The redirection is appended to the end of the text, so it covers a single command, not a
    // chain of them. Output is added to the log rather than replacing it, so on failure the error
    // text also holds what earlier commands of the same pair printed.
    const int rc = std::system ((command + " >>" + quote (log) + " 2>&1").c_str());
    if (rc == 0)
        return true;
    std::ifstream in (log);
    std::stringstream text;
    text << in.rdbuf();
    error = "command failed: " + command + "\n" + text.str();
    return false;
}

bool readFile (const fs::path& p, std::string& out)
{
    // Returns false only when the file cannot be opened, and then leaves the output string as it
    // was.
    std::ifstream in (p, std::ios::binary);
    if (! in)
        return false;
    std::stringstream s;
    s << in.rdbuf();
    out = s.str();
    return true;
}

void writeFile (const fs::path& p, const std::string& text)
{
    // Replaces the whole file. Both callers compare the stored text with the wanted text before
    // relying on it in a later run, so an incomplete file counts as a mismatch there.
    std::ofstream o (p, std::ios::binary);
    o << text;
}

// A voice folder of our own beside the system's: the system's data linked in,
// and only our variants under voices/!v.
bool makeVoiceFolder (const fs::path& root, std::string& error)
{
    // popen starts a shell, so it succeeds even where espeak-ng is missing; that case shows up as
    // a non-zero status from pclose below.
    FILE* p = popen ("espeak-ng --version 2>/dev/null", "r");
    if (p == nullptr)
        return (error = "cannot run espeak-ng"), false;
    std::string text;
    char buffer[512];
    while (std::fgets (buffer, sizeof buffer, p) != nullptr)
        text += buffer;
    if (pclose (p) != 0)
        return (error = "espeak-ng is not installed (apt-get install espeak-ng)"), false;
    const auto at = text.find ("Data at:");
    if (at == std::string::npos)
        return (error = "espeak-ng did not say where its data is"), false;
    // Skips the 8 characters of "Data at:" and trims both ends, since the path is followed by a
    // line break: "Data at: /usr/share/espeak-ng-data\n" leaves just the path.
    std::string system = text.substr (at + 8);
    system.erase (0, system.find_first_not_of (" \t"));
    system.erase (system.find_last_not_of (" \t\r\n") + 1);

    const fs::path data = root / "espeak-ng-data";
    std::error_code ec;
    // Creating voices as a real folder first is what keeps the system's own voices out: the loop
    // skips that name, and variants can be written here without touching the system's data.
    fs::create_directories (data / "voices" / "!v", ec);
    for (const auto& entry : fs::directory_iterator (system, ec))
    {
        const auto name = entry.path().filename();
        // symlink_status looks at the link itself, not at its target. A link whose target has gone
        // still counts as present, where following it would lead to a second create_symlink on the
        // same name.
        if (name == "voices" || fs::exists (fs::symlink_status (data / name)))
            continue;
        fs::create_symlink (entry.path(), data / name, ec);
        // another run may have linked it meanwhile
        if (ec && ! fs::exists (fs::symlink_status (data / name)))
            return (error = "cannot link " + entry.path().string() + ": " + ec.message()), false;
        // Drops the error of a link that another run made first, so that the check after the loop
        // reports only a system folder that could not be opened.
        ec.clear();
    }
    if (ec)
        return (error = "cannot read " + system + ": " + ec.message()), false;
    return true;
}

struct Workspace
{
    fs::path folder;  // the pairs folder
    // Belongs to one process and one pair: the intermediate files have fixed names here, and the
    // folder is deleted once the pair is made or has failed.
    fs::path temp;
    // Lies inside temp and goes with it; run() copies its text into the error message before that
    // happens.
    std::string log;
};

// One line in one of our voices at the pair's rate, from the cache when it
// is there.
bool speak (const Workspace& ws, const Line& line, const std::string& voiceName, double cents, double rate,
            std::vector<float>& out, std::string& error)
{
    // Tries the cache first. Failing that, it puts the variant file in place, lets espeak-ng write
    // a raw file, and has sox convert that into the cache file, which is then read back.
    // makeVoiceFolder must have run before, as the variant goes into the folder it creates.
    const Voice* v = findVoice (voiceName);
    if (v == nullptr)
        return (error = "unknown voice " + voiceName), false;
    const std::string variant = variantName (*v, cents);
    const std::string body = variantBody (*v, cents);

    // Holds the settings that shape the sound, the voice's body with its shifted pitch among them,
    // but not the line's id. Changing a formant or a word therefore leads to a new file, and pairs
    // that need the same speech share one.
    std::ostringstream key;
    key << "espeak 2|" << line.language << '|' << line.speed << '|' << line.wordGap << '|' << line.ssml << '|'
        << line.text << '|' << rate << '|' << body;
    const fs::path cached = ws.folder / "sources" / (hex (hashText (key.str())) + ".wav");
    double r = 0.0;
    // A file that cannot be read or has another rate falls through and is made again under the
    // same name.
    if (fs::exists (cached) && readWav (cached.string(), out, r) && r == rate)
        return true;

    std::error_code ec;
    fs::create_directories (ws.folder / "sources", ec);
    // This path and the ESPEAK_DATA_PATH below must agree: espeak-ng looks for espeak-ng-data
    // inside the folder that variable names.
    const fs::path variantFile = ws.folder / "espeak" / "espeak-ng-data" / "voices" / "!v" / variant;
    std::string old;
    if (! readFile (variantFile, old) || old != body)
        writeFile (variantFile, body);

    const fs::path raw = ws.temp / "speech.wav";
    std::ostringstream cmd;
    // A variant is chosen with a plus sign after the language, as in en-us+tq_plain. For "stars"
    // the options come out as -s 80 -g 3 -m; a line without a word gap or markup leaves the last
    // two out.
    cmd << "ESPEAK_DATA_PATH=" << quote ((ws.folder / "espeak").string()) << " espeak-ng -v " << line.language << '+'
        << variant << " -s " << line.speed << (line.wordGap > 0 ? " -g " + std::to_string (line.wordGap) : "")
        << (line.ssml ? " -m" : "") << " -w " << quote (raw.string()) << ' ' << quote (line.text);
    if (! run (cmd.str(), ws.log, error))
        return false;
    // To the pair's rate, a common level, and room after the last word for
    // a reverberation tail.
    std::ostringstream convert;
    // gain -n -12 puts each voice's peak at -12 dB whatever its synthesiser settings, so voices
    // are comparable before they are mixed. The padding comes after the gain and adds 0.6 s to
    // every line alike, which keeps lengths comparable between voices.
    convert << "sox " << quote (raw.string()) << " -r " << static_cast<long> (rate) << " -b 32 -e floating-point "
            << quote (cached.string()) << " rate -v gain -n -12 pad 0 0.6";
    if (! run (convert.str(), ws.log, error))
        return false;
    return readWav (cached.string(), out, r, &error);
}

// The voices of a group on one line, mixed at equal levels.
bool sing (const Workspace& ws, const Line& line, const std::vector<std::pair<std::string, double>>& group,
           double rate, std::vector<float>& out, std::string& error)
{
    // Speaks each member separately and adds the results sample by sample, which only makes sense
    // if all have the same length; a voice that differs is an error rather than being cut to fit.
    out.clear();
    for (const auto& [voice, cents] : group)
    {
        std::vector<float> one;
        if (! speak (ws, line, voice, cents, rate, one, error))
            return false;
        if (! out.empty() && one.size() != out.size())
            return (error = "voice " + voice + " does not keep the timing of line " + line.id), false;
        // Has an effect for the first voice only, when it sets the length and fills the mix with
        // zeros. Dividing by the group's size keeps the mix within the peak of a single voice:
        // three voices count a third each.
        out.resize (one.size(), 0.0f);
        for (std::size_t i = 0; i < one.size(); ++i)
            out[i] += one[i] / static_cast<float> (group.size());
    }
    if (out.empty())
        return (error = "a group without voices"), false;
    return true;
}

bool applySox (const Workspace& ws, std::vector<float>& x, double rate, const std::string& effects, std::string& error)
{
    // The effects text goes into the command unquoted, because sox needs it split into separate
    // arguments. It must therefore hold plain effect names and numbers, without characters that
    // mean something to the shell.
    const fs::path in = ws.temp / "dry.wav", out = ws.temp / "wet.wav";
    if (! writeWav (in.string(), x, rate))
        return (error = "cannot write " + in.string()), false;
    if (! run ("sox " + quote (in.string()) + " -b 32 -e floating-point " + quote (out.string()) + " " + effects,
               ws.log, error))
        return false;
    std::vector<float> y;
    double r = 0.0;
    if (! readWav (out.string(), y, r, &error))
        return false;
    // Cuts a longer result or pads a shorter one, so that the truth keeps the length of the clean
    // signal. The two are compared by size when a pair is loaded.
    y.resize (x.size(), 0.0f);
    x = std::move (y);
    return true;
}

void prepend (std::vector<float>& x, double seconds, double rate)
{
    // The time must not be negative, since it is converted to an unsigned count. At 48 kHz, 0.8 s
    // gives 38400 samples.
    x.insert (x.begin(), static_cast<std::size_t> (std::lround (seconds * rate)), 0.0f);
}

// True when any setting departs from its neutral value, which is 1 for the pace and 0 for the
// rest. It decides how long the take is and whether these settings appear in the recipe's key.
bool farFromGuide (const Recipe& r)
{
    return r.takeLate != 0.0 || r.pace != 1.0 || r.trimStart != 0.0 || r.trimEnd != 0.0 || r.guideTrimEnd != 0.0;
}

// Never less than one second. Signed arithmetic lets a negative offset lengthen the take: ten
// seconds of truth at 48 kHz with an offset of -0.5 s give 480000 + 24000 = 504000 samples.
std::size_t takeLength (const Pair& pair)
{
    // The take covers the truth from its own start to the truth's end.
    const auto within = (std::size_t) std::max<std::int64_t> ((std::int64_t) pair.rate,
                                                              (std::int64_t) pair.truth.size() - pair.takeOffsetSamples);
    if (! farFromGuide (pair.recipe))
        return within;
    // One far from its guide runs on to where its singer ends the truth, less its trim.
    const double truthEnd = (double) pair.truth.size() / pair.rate;
    // Depends on the pair's warp, so the result changes once lateness and pace have been entered
    // there.
    const double end = takeTimeHolding (pair.warp, truthEnd) - pair.recipe.trimEnd;
    return (std::size_t) std::max<std::int64_t> ((std::int64_t) pair.rate,
                                                 std::llround ((end - pair.takeStartSeconds()) * pair.rate));
}

// Derives offset, warp and edges from the recipe, the seed, the rate and the truth's length, all
// of which must be set in the pair beforehand. Both a new pair and one read from disk go through
// here, and both must get the same values, because the files hold only audio.
void shapeTake (Pair& pair, std::uint64_t seed)
{
    pair.takeOffsetSamples = std::llround ((pair.recipe.takeOffset + pair.recipe.trimStart) * pair.rate);
    const double start = pair.takeStartSeconds();
    // takeLength below may read the warp while the new one is still being made. Starting from an
    // empty warp makes the span handed to makeWarp independent of whatever the pair held before.
    pair.warp = {};
    pair.warp = makeWarp (pair.recipe.warp, start, start + (double) takeLength (pair) / pair.rate,
                          deriveSeed (seed, "warp"));
    // Lateness and pace are added after makeWarp, so the random part of the warp is drawn without
    // them. From here on takeLength gives the final length.
    pair.warp.offset += pair.recipe.takeLate;
    pair.warp.pace = pair.recipe.pace;
    // Taking the trim off again puts the point from which the pace counts where the take would
    // begin untrimmed; cutting the front does not shift the rest.
    pair.warp.paceFrom = start - pair.recipe.trimStart;
    pair.edges.clear();
    // Uses the same score seed and duration as the rendering, so the edges fall where the chords
    // change. A copy of the guide's recording gets none.
    if (pair.recipe.line == "choir" && ! pair.recipe.choirCopy)
        pair.edges = choirEdges (kChoirSeconds, choirSeed (pair.recipe, seed, "choir score"));
}

// Makes guide and clean take with identical timing, turns a copy of the clean take into the truth
// by adding breaths, level, room, microphone and noise in that order, and warps the truth into the
// take. Every step that can fail comes before the pair is filled in, so a false return leaves it
// untouched.
bool makePair (const Recipe& recipe, const Workspace& ws, std::uint64_t seed, Pair& pair, std::string& error)
{
    const double rate = recipe.rate;
    std::vector<float> guide, clean;
    if (recipe.line == "choir")
    {
        // Guide and take share the score, hence notes and timing, but draw their singers from
        // different seeds.
        const std::uint64_t score = choirSeed (recipe, seed, "choir score");
        const int vowel = choirVowel (recipe);
        guide = renderChoir (kChoirSeconds, rate, score, choirSeed (recipe, seed, "choir guide"), vowel);
        clean = recipe.choirCopy ? guide
                                 : renderChoir (kChoirSeconds, rate, score, choirSeed (recipe, seed, "choir take"), vowel + 1);
    }
    else
    {
        const Line* line = findLine (recipe.line);
        if (line == nullptr)
            return (error = "unknown line " + recipe.line), false;
        // Once the recipe names a guide group, both sides are sung by groups and the single voices
        // and pitch are not used. An empty take group is then an error reported by sing().
        if (! recipe.guideGroup.empty())
        {
            if (! sing (ws, *line, recipe.guideGroup, rate, guide, error)
                || ! sing (ws, *line, recipe.takeGroup, rate, clean, error))
                return false;
            if (clean.size() != guide.size())
                return (error = "the take's group does not keep the timing of line " + recipe.line), false;
        }
        else if (! speak (ws, *line, recipe.guideVoice, 0.0, rate, guide, error))
            return false;
        else
            clean = guide;
        const Line* takeLine = recipe.takeLine.empty() ? line : findLine (recipe.takeLine);
        if (takeLine == nullptr)
            return (error = "unknown line " + recipe.takeLine), false;
        // Speaks the take separately only if voice, pitch or words differ from the guide's.
        // Otherwise it stays a copy, so a pair such as "eq-phone" differs from its guide only by
        // the later treatment and the warp.
        if (recipe.guideGroup.empty()
            && (recipe.takeVoice != recipe.guideVoice || recipe.pitchCents != 0.0 || takeLine != line))
        {
            if (! speak (ws, *takeLine, recipe.takeVoice, recipe.pitchCents, rate, clean, error))
                return false;
            // The whole benchmark rests on the take's voice keeping the guide's timing.
            if (clean.size() != guide.size())
            {
                error = "voice " + recipe.takeVoice + " does not keep the timing of line " + recipe.line + " ("
                        + std::to_string (clean.size()) + " samples against " + std::to_string (guide.size()) + ")";
                return false;
            }
        }
    }
    // Done before the truth is copied from the clean take, so both carry the vibrato and the guide
    // does not.
    if (recipe.vibratoCents != 0.0)
        clean = withVibrato (clean, rate, recipe.vibratoCents, deriveSeed (seed, "vibrato"));
    // Both get the same silence, which keeps them aligned. A take that is to start earlier or
    // later is handled by its offset instead.
    prepend (guide, recipe.leadSilence, rate);
    prepend (clean, recipe.leadSilence, rate);
    // Shortens the guide only, and by no more than half: a trim of 8 s on a 10 s guide removes 5
    // s. The truth keeps its full length.
    if (recipe.guideTrimEnd > 0.0)
        guide.resize (guide.size() - std::min (guide.size() / 2, (std::size_t) std::llround (recipe.guideTrimEnd * rate)));

    // The take's voice as it reaches the take: with a moving level, in a
    // room, through a microphone, over noise.
    std::vector<float> truth = clean;
    // Zero means off for breaths, noise and bleed, so a level of exactly 0 dB cannot be asked for.
    // Breaths go in before the level changes and the room, which therefore act on them as on the
    // voice.
    if (recipe.breathDb != 0.0)
        addBreaths (truth, clean, rate, recipe.breathDb, deriveSeed (seed, "breaths"));
    if (recipe.gainRangeDb > 0.0)
        applyGainRamps (truth, rate, recipe.gainRangeDb, deriveSeed (seed, "gain"));
    std::string effects;
    if (! recipe.reverb.empty())
        effects += "reverb " + recipe.reverb + " ";
    // The room comes before the microphone, as sox applies effects in the order given. The space
    // after the reverb's numbers keeps them apart from the first filter's name.
    effects += recipe.eq;
    if (! effects.empty() && ! applySox (ws, truth, rate, effects, error))
        return false;
    // Added after room and microphone, so the noise is neither reverberated nor filtered.
    if (recipe.snrDb != 0.0)
        addNoise (truth, rate, recipe.snrDb, deriveSeed (seed, "noise"));

    // Neither recording is ever digitally silent.
    addNoise (guide, rate, 70.0, deriveSeed (seed, "guide floor"));
    // A seed of its own makes this floor unrelated to the guide's, so the two recordings share no
    // noise that could be matched. It is added before warping and is therefore retimed with the
    // voice.
    addNoise (truth, rate, 70.0, deriveSeed (seed, "take floor"));

    pair.recipe = recipe;
    pair.rate = rate;
    pair.guide = std::move (guide);
    pair.truth = std::move (truth);
    pair.clean = std::move (clean);
    // Needs recipe, rate and truth in place, and must come before warpTake, which uses the warp
    // and the length that results from it.
    shapeTake (pair, seed);
    pair.take = warpTake (pair.truth, rate, pair.warp, pair.takeStartSeconds(), takeLength (pair));
    if (recipe.bleedDb != 0.0)
    {
        // The guide in the singer's headphones, picked up by the microphone:
        // at the timeline's time, not the warp's, and no part of the truth.
        const double guideLevel = activeRms (pair.guide, rate);
        // Matches the guide's level to the truth's and then lowers it: with equal levels, 25 dB
        // gives a factor of about 0.056. A silent guide gives 0 instead of a division by zero.
        const double gain = guideLevel > 0.0
                                ? activeRms (pair.truth, rate) / guideLevel * std::pow (10.0, -recipe.bleedDb / 20.0)
                                : 0.0;
        for (std::size_t k = 0; k < pair.take.size(); ++k)
        {
            // Sample k of the take lies at this place on the timeline. With an offset of -24000
            // the first 24000 samples come before the guide and get no bleed.
            const std::int64_t g = pair.takeOffsetSamples + static_cast<std::int64_t> (k);
            if (g >= 0 && g < static_cast<std::int64_t> (pair.guide.size()))
                pair.take[k] += static_cast<float> (gain * pair.guide[static_cast<std::size_t> (g)]);
        }
    }
    return true;
}
// Small rooms to a hall (sox reverb; the decay times are measured on a click)
// and two microphones (sox filters).
const char* const kSmallRoom = "32 50 24";  // about 0.3 s
const char* const kRoom = "40 50 30";       // about 0.4 s
const char* const kLargeRoom = "48 45 34";  // about 0.6 s
// sox reads these by position, so the stereo depth (100) and the pre-delay (0) have to be written
// out to reach the wet gain of 6 dB at the end.
const char* const kDistantRoom = "40 50 30 100 0 6";  // the room, its wet sound 6 dB up
// Each filter is given twice to double its slope: one of sox's default two-pole filters falls by
// 12 dB per octave, two in a row by 24.
const char* const kPhone = "highpass 300 highpass 300 lowpass 3400 lowpass 3400 equalizer 1500 1q +4";
const char* const kCloseMic = "highpass 60 equalizer 120 0.8q +7 equalizer 700 1q -4 equalizer 3500 1.5q +6";
} // namespace

// The text that decides whether a stored pair is still valid, compared whole. A new setting that
// alters the audio must be added here, or old files would be taken for new ones. The description
// is left out, so rewording it keeps stored pairs.
std::string Recipe::key (std::uint64_t seed) const
{
    std::ostringstream k;
    // The default of six digits would print values such as 0.12345678 and 0.12345679 alike.
    k.precision (10);
    k << kGeneratorVersion << "\nname " << name << "\nline " << line;
    // What a line's audio depends on.
    const auto text = [] (const Line& l) {
        return std::string (l.language) + ' ' + std::to_string (l.speed) + ' ' + std::to_string (l.wordGap) + ' ' + l.text;
    };
    if (const Line* l = findLine (line))
        k << "\ntext " << text (*l);
    for (const auto& [voice, cents] : guideGroup)
        k << "\nguide group " << voice << ' ' << cents;
    for (const auto& [voice, cents] : takeGroup)
        k << "\ntake group " << voice << ' ' << cents;
    if (const Voice* v = findVoice (guideVoice))
        k << "\nguide " << variantBody (*v, 0.0);
    // Writes out the whole voice at its shifted pitch, not just its name, so editing a formant in
    // the table makes the pair again.
    if (const Voice* v = findVoice (takeVoice))
        k << "\ntake " << variantBody (*v, pitchCents);
    if (choirCopy)
        k << "\nchoir copy";
    if (choirHeldOut)
        k << "\nchoir held-out";
    k << "\nguide voice " << guideVoice << "\ntake voice " << takeVoice << "\npitch " << pitchCents
      << "\ngain range " << gainRangeDb << "\nreverb " << reverb << "\neq " << eq << "\nsnr " << snrDb
      << "\nlead silence " << leadSilence << "\ntake offset " << takeOffset << "\nwarp "
      << (warp == WarpStyle::tight ? "tight" : "loose") << "\nrate " << rate << "\nseed " << seed << '\n';
    // This setting and the ones after it are written only when used, so the keys of recipes
    // without them stay as they are.
    if (vibratoCents != 0.0)
        k << "vibrato " << vibratoCents << '\n';
    if (breathDb != 0.0)
        k << "breaths " << breathDb << '\n';
    if (bleedDb != 0.0)
        k << "bleed " << bleedDb << '\n';
    if (farFromGuide (*this))
        k << "late " << takeLate << " pace " << pace << " trim " << trimStart << ' ' << trimEnd << " guide trim "
          << guideTrimEnd << '\n';
    if (const Line* l = takeLine.empty() ? nullptr : findLine (takeLine))
        k << "take line " << takeLine << ' ' << text (*l) << '\n';
    return k.str();
}

std::vector<Recipe> standardPairs()
{
    std::vector<Recipe> r;
    const auto add = [&] (const char* name, const char* description, const char* line)
    {
        Recipe x;
        x.name = name;
        x.description = description;
        x.line = line;
        r.push_back (x);
        // The pointer holds only until the next add(), which may move the vector's contents. Each
        // recipe must be completed before another is added.
        return &r.back();
    };


    Recipe* p = nullptr;
    p = add ("voice-bright", "another voice: brighter, breathy, nearly an octave higher", "night");
    p->takeVoice = "bright";
    p = add ("voice-dark", "another voice: darker, about 4.5 semitones lower", "river");
    // The dark voice already lies about 1.5 semitones below the plain one (75 against 82 Hz at the
    // low end); the 300 cents bring the distance to about 4.5.
    p->takeVoice = "dark", p->pitchCents = -300;
    p = add ("voice-gb-breathy", "British English line, another voice: breathy, a little higher", "summer");
    p->takeVoice = "breathy";
    p = add ("sung-voice", "sung line, another voice: rough, about a fifth higher", "mountain");
    p->takeVoice = "rough", p->pitchCents = 400;
    p = add ("pitch-up", "same voice, three semitones up", "night");
    p->pitchCents = 300;
    p = add ("pitch-down-sung", "sung line, same voice, a fourth down", "stars");
    p->pitchCents = -500;
    p = add ("vibrato-sung", "sung line, another voice, sung with a vibrato of +- 50 cents that the guide lacks", "mountain");
    p->takeVoice = "bright", p->vibratoCents = 50.0;
    p = add ("harmony-sung", "a harmony: the sung line's words to another melody, in another voice", "mountain");
    p->takeVoice = "breathy", p->takeLine = "mountain-harmony";
    p = add ("eq-phone", "band-limited microphone 300 Hz - 3.4 kHz", "river");
    p->eq = kPhone;
    p = add ("eq-closemic", "close microphone: boomy lows, presence peak", "summer");
    p->eq = kCloseMic;
    p = add ("reverb-small", "small room, about 0.3 s", "night");
    p->reverb = kSmallRoom;
    p = add ("reverb-room", "room, about 0.4 s", "river");
    p->reverb = kRoom;
    p = add ("reverb-large-sung", "sung line in a larger room, about 0.6 s", "mountain");
    p->reverb = kLargeRoom;
    p = add ("reverb-distant", "a room of about 0.5 s heard from afar: its reverberation raised 6 dB, still about 7 dB below the voice in energy", "night");
    p->reverb = kDistantRoom;
    p = add ("reverb-distant-sung", "sung line, the distant room", "stars");
    p->reverb = kDistantRoom;
    p = add ("noise-20db", "pink noise 20 dB below the voice", "summer");
    p->snrDb = 20.0;
    p = add ("noise-10db", "pink noise 10 dB below the voice", "night");
    p->snrDb = 10.0;
    p = add ("noise-5db-sung", "sung line, pink noise 5 dB below the voice", "stars");
    p->snrDb = 5.0;
    p = add ("level-ramps", "slow level changes within +-12 dB", "river");
    p->gainRangeDb = 12.0;
    p = add ("start-early", "the take starts 0.5 s before the guide on the timeline", "summer");
    p->takeOffset = -0.5;
    p = add ("start-late", "the take starts 0.4 s after the guide, which leads with 0.8 s of silence", "night");
    // The take begins inside the guide's silence, with about 0.4 s of it still to run, so its
    // first word is not cut off.
    p->leadSilence = 0.8, p->takeOffset = 0.4;
    p = add ("lead-silence", "1.5 s of silence before the first word in guide and take", "mountain");
    p->leadSilence = 1.5;
    p = add ("lead-silence-take", "the take alone has 1.2 s of silence before the first word (it starts earlier)", "river");
    p->takeOffset = -1.2;
    p = add ("breaths", "sung line after 0.6 s of silence, the take's singer breathing audibly before each "
                        "phrase, 15 dB below the voice", "mountain");
    // The silence gives the breath before the first phrase somewhere to go.
    p->breathDb = 15.0, p->leadSilence = 0.6;
    p = add ("bleed", "sung line, another voice (breathy), the guide leaking from the singer's headphones "
                      "25 dB below the take's voice", "mountain");
    p->takeVoice = "breathy", p->bleedDb = 25.0;
    p = add ("tight", "a take already in time: 0.5 - 2 ms of jitter", "stars");
    p->warp = WarpStyle::tight;
    p = add ("mix-voice-room-noise", "another voice (dark, 3.5 semitones lower), room, pink noise 15 dB below", "summer");
    p->takeVoice = "dark", p->pitchCents = -200, p->reverb = kRoom, p->snrDb = 15.0;
    p = add ("mix-pitch-phone-level", "sung line a minor third up, band-limited, level changes", "mountain");
    p->pitchCents = 300, p->eq = kPhone, p->gainRangeDb = 8.0;
    p = add ("voice-44k", "another voice (bright, higher) at 44.1 kHz", "river");
    p->takeVoice = "bright", p->rate = 44100.0;
    // Singers in a group share the words and their timing, each in a voice
    // and at a pitch of their own; the take's group are other singers.
    p = add ("group-sung", "a group of three on the sung line; the take another three, in other voices and pitches", "stars");
    // Cents count from each voice's own range, not from the first singer's. Rough at 1200 covers
    // 200 to 290 Hz, whereas an octave above plain would be 164 to 236.
    p->guideGroup = { { "plain", 0.0 }, { "breathy", 700.0 }, { "rough", 1200.0 } };
    p->takeGroup = { { "dark", 400.0 }, { "bright", -300.0 }, { "plain", 500.0 } };
    p = add ("group-hall", "the same groups on another sung line, the take in a larger room (about 0.6 s)", "mountain");
    p->guideGroup = { { "plain", 0.0 }, { "breathy", 700.0 }, { "rough", 1200.0 } };
    p->takeGroup = { { "dark", 400.0 }, { "bright", -300.0 }, { "plain", 500.0 } };
    p->reverb = kLargeRoom;
    p = add ("choir", "choir: eight detuned voices holding chords with slow onsets", "choir");
    p = add ("choir-hall", "choir in a hall, about 0.6 s", "choir");
    p->reverb = kLargeRoom;
    // The guide's own choir recording as the take: its held chords keep the
    // guide's vibrato, so they carry timing between the edges as well.
    p = add ("choir-copy", "a retimed copy of the guide's own choir recording", "choir");
    p->choirCopy = true;
    p = add ("choir-copy-hall", "that copy in a hall, about 0.6 s", "choir");
    p->choirCopy = true, p->reverb = kLargeRoom;
    // These must stay at the end of the list: heldOutPairs removes them by cutting off as many
    // entries as reachPairs returns.
    const auto far = reachPairs (false);
    r.insert (r.end(), far.begin(), far.end());
    return r;
}

std::vector<Recipe> heldOutPairs()
{
    using Table = std::initializer_list<std::pair<const char*, const char*>>;
    const Table lines = { { "night", "ho-lantern" }, { "river", "ho-playa" }, { "summer", "ho-nacht" },
                          { "mountain", "ho-valley" }, { "stars", "ho-notte" },
                          { "mountain-harmony", "ho-valley-harmony" } };
    const Table voices = { { "plain", "ho-plain" }, { "bright", "ho-bright" }, { "dark", "ho-dark" },
                           { "breathy", "ho-breathy" }, { "rough", "ho-rough" } };
    // Other rooms and microphones of the same kinds.
    const Table rooms = { { kSmallRoom, "30 60 22" }, { kRoom, "42 40 32" }, { kLargeRoom, "52 50 38" },
                          { kDistantRoom, "42 55 32 100 0 5" } };
    const Table microphones = {
        { kPhone, "highpass 250 highpass 250 lowpass 3000 lowpass 3000 equalizer 1200 1q +5" },
        { kCloseMic, "highpass 80 equalizer 150 0.8q +6 equalizer 900 1q -3 equalizer 4000 1.5q +5" } };
    // Every line, voice, room and microphone has a stand-in: a pair left on
    // the standard material would pass for held-out.
    const auto swap = [] (std::string& v, const Table& table)
    {
        for (const auto& [from, to] : table)
            if (v == from)
                return void (v = to);
        if (! v.empty())
            throw std::logic_error ("no held-out stand-in for " + v);
    };
    auto r = standardPairs();
    r.resize (r.size() - reachPairs (false).size());   // those have stand-ins of their own
    for (auto& x : r)
    {
        // Only the description is marked. The name stays, and with it the seed derived from it;
        // the swapped material is what makes the key differ from the standard pair's.
        x.description += " (held-out material)";
        // The choir has no entry in the table and would throw there. Its flag selects other seeds
        // and vowels instead.
        if (x.line != "choir")
            swap (x.line, lines);
        else
            x.choirHeldOut = true;
        swap (x.takeLine, lines);
        swap (x.guideVoice, voices);
        swap (x.takeVoice, voices);
        for (auto* group : { &x.guideGroup, &x.takeGroup })
            for (auto& member : *group)
                swap (member.first, voices);
        swap (x.reverb, rooms);
        swap (x.eq, microphones);
    }
    const auto far = reachPairs (true);
    r.insert (r.end(), far.begin(), far.end());
    return r;
}

bool loadOrMakePair (const Recipe& recipe, const std::string& folder, std::uint64_t seed, Pair& pair,
                     std::string& error, bool& made)
{
    made = false;
    // The name goes into the seed, so each recipe draws its own noise and warp, and adding or
    // reordering recipes does not change the others.
    const std::uint64_t pairSeed = deriveSeed (seed, recipe.name.c_str());
    const fs::path dir = fs::path (folder) / ("seed-" + std::to_string (seed)) / recipe.name;
    const std::string key = recipe.key (seed);

    std::string stored;
    if (readFile (dir / "recipe.txt", stored) && stored == key)
    {
        // Read into a local pair, so files that turn out unusable leave the caller's pair as it
        // was.
        Pair p;
        p.recipe = recipe;
        double r1 = 0, r2 = 0, r3 = 0, r4 = 0;
        if (readWav ((dir / "guide.wav").string(), p.guide, r1) && readWav ((dir / "truth.wav").string(), p.truth, r2)
            && readWav ((dir / "clean.wav").string(), p.clean, r3) && readWav ((dir / "take.wav").string(), p.take, r4)
            && r1 == recipe.rate && r2 == r1 && r3 == r1 && r4 == r1)
        {
            p.rate = r1;
            shapeTake (p, pairSeed);
            // The lengths are worked out anew and checked against the files, so audio that no
            // longer fits the calculated warp is made again even though the recipe text matches.
            if (p.take.size() == takeLength (p) && p.clean.size() == p.truth.size())
            {
                pair = std::move (p);
                return true;
            }
        }
    }

    std::error_code ec;
    fs::create_directories (dir, ec);
    Workspace ws;
    ws.folder = folder;
    // The process id keeps runs that share the pairs folder from overwriting each other's
    // intermediate files.
    ws.temp = fs::path (folder) / ("tmp-" + std::to_string (getpid()));
    ws.log = (ws.temp / "commands.log").string();
    fs::create_directories (ws.temp, ec);
    if (ec)
        return (error = "cannot create " + ws.temp.string() + ": " + ec.message()), false;

    // The choir is rendered here without espeak-ng, so it needs no voice folder. sox is still
    // required for a choir in a hall.
    bool ok = recipe.line == "choir" || makeVoiceFolder (fs::path (folder) / "espeak", error);
    ok = ok && makePair (recipe, ws, pairSeed, pair, error);
    fs::remove_all (ws.temp, ec);
    if (! ok)
        return false;

    // The recipe text goes first and comes back last, after all four recordings. A run that is
    // interrupted in between leaves no matching text, and the next one makes the pair again.
    fs::remove (dir / "recipe.txt", ec);
    if (! writeWav ((dir / "guide.wav").string(), pair.guide, pair.rate)
        || ! writeWav ((dir / "truth.wav").string(), pair.truth, pair.rate)
        || ! writeWav ((dir / "clean.wav").string(), pair.clean, pair.rate)
        || ! writeWav ((dir / "take.wav").string(), pair.take, pair.rate))
        return (error = "cannot write the pair into " + dir.string()), false;
    writeFile (dir / "recipe.txt", key);
    // Set only for a pair that was newly made and stored; one loaded from disk returns true with
    // this still false.
    made = true;
    return true;
}

} // namespace tq
