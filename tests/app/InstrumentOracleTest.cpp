// The instrument panel against tools no one here wrote: the resampler
// against "sox rate -v" (windowed tone levels, aliases, images, band-limited
// noise), and the WAV import and export against libsndfile
// (python3-soundfile) and sox over every corpus WAV.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <complex>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <numbers>
#include <random>

#include "app/core/InstrumentSampleTools.h"
#include "engine/SincTable.h"
#include "tests/app/InstrumentTestSupport.h"
#include "tests/support/TestSupport.h"

using namespace morvandelisk;
using namespace morvandelisk::testinstr;
namespace fs = std::filesystem;

namespace {

// Each name maps to one path in the temp directory, tagged with the process id so parallel test
// processes never share a file; calls in one process with the same name reuse the path, so callers
// remove what they write.
fs::path Scratch(const std::string& name) {
  return fs::temp_directory_path() / ("mvk_instr_oracle_" + std::to_string(::getpid()) + "_" + name);
}

// Raw native-endian 32-bit floats with no header, the layout sox reads and writes under "-t f32".
void WriteFloats(const fs::path& path, const std::vector<float>& v) {
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(v.data()), std::streamsize(v.size() * 4));
}

// Trailing bytes that do not fill a whole float are dropped by the division by 4.
std::vector<float> ReadFloats(const fs::path& path) {
  const auto bytes = testsupport::ReadFileBytes(path);
  std::vector<float> v(bytes.size() / 4);
  std::memcpy(v.data(), bytes.data(), v.size() * 4);
  return v;
}

// sox converts the raw mono input at rate from to rate to with its "rate -v" setting. A nonzero
// exit fails the test, but whatever output file exists is still read, and both files are removed.
std::vector<float> SoxResample(const std::vector<float>& mono, std::uint32_t from, std::uint32_t to) {
  const fs::path in = Scratch("in.f32"), out = Scratch("out.f32");
  WriteFloats(in, mono);
  const auto r = testsupport::RunTool({"sox", "-t", "f32", "-r", std::to_string(from), "-c", "1", in.string(), "-t",
                                       "f32", out.string(), "rate", "-v", std::to_string(to)});
  EXPECT_EQ(r.exitStatus, 0) << r.output;
  std::vector<float> v = ReadFloats(out);
  fs::remove(in);
  fs::remove(out);
  return v;
}

// ResampleStereo works on interleaved stereo frames, so the mono input is copied into both
// channels and only the left channel is returned. The output length comes from ScaleFrames; the
// test below requires one second of input to give exactly to frames.
std::vector<float> OurResample(const std::vector<float>& mono, std::uint32_t from, std::uint32_t to) {
  std::vector<float> stereo(2 * mono.size());
  for (std::size_t i = 0; i < mono.size(); ++i) stereo[2 * i] = stereo[2 * i + 1] = mono[i];
  const auto n = std::uint32_t(ScaleFrames(mono.size(), from, to));
  std::vector<float> out(2 * std::size_t(n));
  ResampleStereo(stereo.data(), std::uint32_t(mono.size()), from, to, out.data(), n);
  std::vector<float> left(n);
  for (std::uint32_t i = 0; i < n; ++i) left[i] = out[2 * i];
  return left;
}

// The amplitude of the frequency f in x (edges skipped), through a Kaiser
// window of beta 20, whose side lobes lie far below -120 dB.
double Level(const std::vector<float>& x, double f, double rate, std::size_t skip) {
  // skip samples are left out at each end, so x must be longer than 2 * skip.
  const std::size_t n = x.size() - 2 * skip;
  const double i0 = BesselI0(20.0);
  std::complex<double> acc = 0;
  double wsum = 0;
  for (std::size_t k = 0; k < n; ++k) {
    // r runs from -1 at k = 0 to +1 at k = n - 1, so the window is 1 at the centre and falls to 1
    // / I0(20) at the edges.
    const double r = 2.0 * double(k) / double(n - 1) - 1.0;
    const double w = BesselI0(20.0 * std::sqrt(std::max(0.0, 1.0 - r * r))) / i0;
    const double phase = -2 * std::numbers::pi * f * double(k + skip) / rate;
    acc += w * double(x[k + skip]) * std::complex<double>(std::cos(phase), std::sin(phase));
    wsum += w;
  }
  // Dividing by the window sum removes the window's gain, and the factor 2 restores the half of a
  // real sine's energy that lies at the negative frequency. A sine of amplitude 0.1 therefore
  // measures about 0.1.
  return 2.0 * std::abs(acc) / wsum;
}

// The floor keeps log10 finite: a level of 0 gives -600 dB.
double Db(double v) { return 20.0 * std::log10(std::max(v, 1e-30)); }

struct Pair {
  std::uint32_t from, to;
};
// Both directions are covered, including the non-integer ratios 44100 <-> 48000 and 8363 -> 44100.
constexpr Pair kPairs[] = {{44100, 22050}, {22050, 44100}, {8363, 44100}, {44100, 48000}, {48000, 44100}};

}  // namespace

TEST(ResamplerOracle, TonesAliasesImagesAndNoiseAgainstSox) {
  MORVANDELISK_REQUIRE_TOOL("sox");
  for (const Pair& p : kPairs) {
    SCOPED_TRACE(std::to_string(p.from) + " -> " + std::to_string(p.to));
    // lower is the Nyquist of the smaller rate, the band that both sides share. For 44100 -> 22050
    // it is 11025 Hz.
    const double lower = std::min(p.from, p.to) / 2.0, sourceNyquist = p.from / 2.0, outNyquist = p.to / 2.0;
    const bool down = p.to < p.from;
    const double amplitude = 0.1;
    // The tones: pass band, then those whose aliases (down) or images (up)
    // are measured.
    std::vector<double> pass = {0.1 * lower + 13.7, 0.5 * lower + 7.3, 0.85 * lower};
    struct Probe {
      double tone, at;
    };
    std::vector<Probe> probes;
    // Downsampling: a tone above the output Nyquist folds to to - tone. For 44100 -> 22050, k =
    // 1.16 gives 12789 Hz with its alias at 9261 Hz. Tones at or above 0.98 of the source Nyquist
    // are left out.
    if (down) {
      for (double k : {1.16, 1.3, 1.6})
        if (k * lower < 0.98 * sourceNyquist) probes.push_back({k * lower, p.to - k * lower});
    } else {
      // Upsampling: a source tone's image lies at from - tone. For 22050 -> 44100, k = 0.3 gives
      // 3307.5 Hz with its image at 18742.5 Hz. For 44100 -> 48000 every image lands above 0.98 of
      // the output Nyquist, so no probe is made there.
      for (double k : {0.3, 0.6, 0.84})
        if (p.from - k * sourceNyquist < 0.98 * outNyquist)
          probes.push_back({k * sourceNyquist, p.from - k * sourceNyquist});
    }
    std::vector<double> tones = pass;
    for (const Probe& probe : probes) tones.push_back(probe.tone);
    // One second of input. The "+ f" term gives each tone a different starting phase.
    std::vector<float> signal(p.from);
    for (std::size_t i = 0; i < signal.size(); ++i) {
      double v = 0;
      for (double f : tones) v += amplitude * std::sin(2 * std::numbers::pi * f * double(i) / p.from + f);
      signal[i] = float(v);
    }
    const std::vector<float> ours = OurResample(signal, p.from, p.to);
    const std::vector<float> sox = SoxResample(signal, p.from, p.to);
    // Our output must be exactly one second at the target rate; the sox output may be up to two
    // samples shorter.
    ASSERT_EQ(ours.size(), std::size_t(p.to));
    ASSERT_GE(sox.size(), ours.size() - 2);
    // One twentieth of a second is skipped at each end, for example 1102 samples at 22050 Hz.
    const std::size_t skip = p.to / 20;
    for (double f : pass) {
      const double a = Db(Level(ours, f, p.to, skip) / amplitude), b = Db(Level(sox, f, p.to, skip) / amplitude);
      std::printf("%5u -> %5u  tone %8.1f Hz: ours %+.5f dB, sox %+.5f dB\n", p.from, p.to, f, a, b);
      // Only our level is checked, to within 0.01 dB of the input amplitude; the sox level is
      // printed for comparison.
      EXPECT_LE(std::fabs(a), 0.01) << f;
    }
    for (const Probe& probe : probes) {
      const double a = Db(Level(ours, probe.at, p.to, skip) / amplitude),
                   b = Db(Level(sox, probe.at, p.to, skip) / amplitude);
      std::printf("%5u -> %5u  %s of %8.1f Hz at %8.1f Hz: ours %7.1f dB, sox %7.1f dB\n", p.from, p.to,
                  down ? "alias" : "image", probe.tone, probe.at, a, b);
      // Every measured alias or image must lie at least 90 dB below the tone's amplitude.
      EXPECT_LE(a, -90.0) << probe.tone;
    }

    // Band-limited noise: 300 tones of random frequency and phase below 0.8
    // of the lower Nyquist; the two outputs agree away from the ends.
    std::mt19937 random(p.from + p.to);
    std::uniform_real_distribution<double> freq(20.0, 0.8 * lower), phase(0.0, 2 * std::numbers::pi);
    std::vector<std::pair<double, double>> parts(300);
    for (auto& part : parts) part = {freq(random), phase(random)};
    std::vector<double> noise(p.from, 0.0);
    for (const auto& [f, ph] : parts) {
      const double step = 2 * std::numbers::pi * f / p.from;
      for (std::size_t i = 0; i < noise.size(); ++i) noise[i] += 0.01 * std::sin(step * double(i) + ph);
    }
    std::vector<float> noiseIn(noise.begin(), noise.end());
    const std::vector<float> a = OurResample(noiseIn, p.from, p.to), b = SoxResample(noiseIn, p.from, p.to);
    double diff = 0, power = 0;
    // The two outputs are compared sample by sample at the same index, which needs them aligned in
    // time. The loop stops at the shorter output.
    for (std::size_t i = skip; i + skip < a.size() && i < b.size(); ++i) {
      diff += (double(a[i]) - double(b[i])) * (double(a[i]) - double(b[i]));
      power += double(b[i]) * double(b[i]);
    }
    // The error energy relative to the sox output's energy; it must be at most -70 dB.
    const double rel = 10 * std::log10(diff / power);
    std::printf("%5u -> %5u  noise: ours - sox at %.1f dB rms\n", p.from, p.to, rel);
    EXPECT_LE(rel, -70.0);
  }
}

// ---------------------------------------------------------------------------
// WAV import and export

namespace {

std::string Python() { return fs::exists("/usr/bin/python3") ? "/usr/bin/python3" : "python3"; }

bool HaveSoundfile() {
  // The static means the interpreter is probed only once per process.
  static const bool have = testsupport::RunTool({Python(), "-c", "import soundfile, numpy"}).exitStatus == 0;
  return have;
}

struct TOracleRead {
  bool refused = false;
  std::int64_t rate = 0, frames = 0, channels = 0;
  std::vector<double> values;
};

// The helper script signals a refused file with exit status 3. Otherwise its output holds three
// native 64-bit integers (rate, frames, channels) followed by interleaved doubles. A file shorter
// than 24 bytes leaves every field zero.
TOracleRead ReadWithLibsndfile(const fs::path& wav) {
  const fs::path out = Scratch("read.f64");
  const auto result =
      testsupport::RunTool({Python(), (testsupport::SourceDir() / "tests/app/instrument_wav_oracle.py").string(),
                            "read", wav.string(), out.string()});
  TOracleRead read;
  if (result.exitStatus == 3) {
    read.refused = true;
    return read;
  }
  EXPECT_EQ(result.exitStatus, 0) << result.output;
  const auto bytes = testsupport::ReadFileBytes(out);
  fs::remove(out);
  if (bytes.size() < 24) return read;
  std::memcpy(&read.rate, bytes.data(), 8);
  std::memcpy(&read.frames, bytes.data() + 8, 8);
  std::memcpy(&read.channels, bytes.data() + 16, 8);
  read.values.resize((bytes.size() - 24) / 8);
  std::memcpy(read.values.data(), bytes.data() + 24, read.values.size() * 8);
  return read;
}

struct WavOracle : InstrumentFixture {
  void SetUp() override {
    // The skip comes before the base SetUp, so no fixture state is built for a skipped test.
    if (!HaveSoundfile()) GTEST_SKIP() << "python3-soundfile or numpy is not installed";
    InstrumentFixture::SetUp();
  }
};

}  // namespace

// Files in a "fuzz" folder must be refused and leave the slot untouched; every other corpus file
// must load exactly as libsndfile decodes it.
TEST_F(WavOracle, EveryCorpusWavLoadsAsLibsndfileReadsIt) {
  MORVANDELISK_REQUIRE_SHARED(folder, "corpus/wav");
  std::vector<fs::path> files;
  for (const auto& entry : fs::recursive_directory_iterator(folder))
    if (entry.is_regular_file() && entry.path().extension() == ".wav") files.push_back(entry.path());
  std::sort(files.begin(), files.end());
  int compared = 0, refused = 0;
  for (const fs::path& file : files) {
    SCOPED_TRACE(file.string());
    const bool fuzz = file.parent_path().filename() == "fuzz";
    // Each file starts from the same 5-frame looped sample, so a refusal can be checked against a
    // known record.
    MakeSample(5, 1, 3, true);
    const TSongInstrument before = current();
    const bool loaded = commands.LoadSampleFile(QString::fromStdString(file.string()));
    if (fuzz) {
      EXPECT_FALSE(loaded);
      // The whole record is compared byte for byte, pointers included, so a refusal may not even
      // replace the sample buffer.
      EXPECT_EQ(std::memcmp(&before, &current(), sizeof before), 0) << "the slot changed";
      ++refused;
      continue;
    }
    const TOracleRead oracle = ReadWithLibsndfile(file);
    ASSERT_FALSE(oracle.refused);
    ASSERT_TRUE(loaded);
    const TSongInstrument& i = current();
    EXPECT_EQ(i.C4Speed, oracle.rate);
    ASSERT_EQ(i.Length, oracle.frames);
    // Flag bit 2 marks a stereo sample here.
    EXPECT_EQ((i.Flags & 2) ? 2 : 1, oracle.channels);
    double worst = 0;
    for (std::int64_t f = 0; f < oracle.frames; ++f)
      for (int c = 0; c < 2; ++c) {
        // For a mono file both stored channels are compared with the file's one value; for stereo,
        // value f * 2 + c.
        const double want = oracle.values[std::size_t(f * oracle.channels + (oracle.channels == 2 ? c : 0))];
        worst = std::max(worst, std::fabs(double(i.SampleData[2 * f + c]) - want));
      }
    EXPECT_LE(worst, 1e-7);
    if (file.parent_path().filename() == "wavinfo-smpl") {
      // Every variant holds one loop 0..99509 (forward, ping-pong, backward).
      EXPECT_EQ(i.Flags & 1, 1);
      EXPECT_EQ(i.LoopStart, 0u);
      EXPECT_EQ(i.LoopEnd, 99509u);
    }
    ++compared;
  }
  EXPECT_GE(compared, 20);
  EXPECT_GE(refused, 1);
  // Every refused file must raise exactly one error dialog, and no loaded file may raise any.
  EXPECT_EQ(dialogs.Errors.size(), refused);
}

TEST_F(WavOracle, WhatIsSavedReadsBackInLibsndfileAndSox) {
  for (bool stereo : {true, false}) {
    SCOPED_TRACE(stereo);
    MakeSample(3001, 10, 2000, true);
    TSongInstrument& i = current();
    for (std::uint32_t f = 0; f < 3001; ++f) {
      i.SampleData[2 * f] = float(std::sin(f * 0.01) * 0.8);
      i.SampleData[2 * f + 1] = stereo ? float(std::cos(f * 0.013) * 0.5) : i.SampleData[2 * f];
    }
    // 7 and 5 differ only in bit 2, the stereo bit.
    i.Flags = stereo ? 7 : 5;
    i.C4Speed = 22050;
    const fs::path path = Scratch(stereo ? "stereo.wav" : "mono.wav");
    ASSERT_TRUE(commands.SaveSampleFile(QString::fromStdString(path.string())));
    const TOracleRead oracle = ReadWithLibsndfile(path);
    ASSERT_FALSE(oracle.refused);
    EXPECT_EQ(oracle.rate, 22050);
    EXPECT_EQ(oracle.channels, stereo ? 2 : 1);
    ASSERT_EQ(oracle.frames, 3001);
    for (std::size_t n = 0; n < oracle.values.size(); ++n)
      ASSERT_EQ(oracle.values[n], double(i.SampleData[stereo ? n : 2 * n])) << n;
    // soxi is optional; its report pads each label with blanks before the colon.
    if (testsupport::HaveTool("soxi")) {
      const auto info = testsupport::RunTool({"soxi", path.string()});
      EXPECT_EQ(info.exitStatus, 0) << info.output;
      EXPECT_NE(info.output.find(stereo ? "Channels       : 2" : "Channels       : 1"), std::string::npos)
          << info.output;
      EXPECT_NE(info.output.find("Sample Rate    : 22050"), std::string::npos) << info.output;
      EXPECT_NE(info.output.find("3001 samples"), std::string::npos) << info.output;
    }
    fs::remove(path);
  }
}
