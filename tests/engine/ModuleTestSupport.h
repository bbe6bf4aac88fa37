// Small module files built byte by byte for the reader and writer tests,
// laid out the way Scream Tracker writes them.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "engine/ModuleFormat.h"

namespace moduletest {

using namespace morvandelisk;

struct Instrument {
  TModuleInstrumentHeader header{};
  std::vector<std::uint8_t> data;  // sample bytes, placed at a 16-byte boundary
};

// Each field is set up by the constructor or the Add methods, and Build lays them out as one file
// image.
struct ModuleBuilder {
  TModuleFileHeader header{};
  std::vector<std::uint8_t> orders = {0, 255};
  std::vector<Instrument> instruments;
  std::vector<std::vector<std::uint8_t>> patterns;  // packed rows (without the length word)
  std::uint8_t panning[32] = {};

  explicit ModuleBuilder(const char (&magic)[4] = kModuleMagicS3M) {
    std::memcpy(header.Title, "builder", 7);
    header.EndOfText = 0x1A;
    header.FileType = 16;
    header.SampleFormat = 2;
    header.CreatedWith = 0x1320;
    std::memcpy(header.Magic, magic, 4);
    header.GlobalVolume = 64;
    header.InitialSpeed = 6;
    header.InitialTempo = 125;
    header.MasterVolume = 0xB0;
    // Channels 0 to 3 get settings 0 to 3, and the other 28 get 0xFF.
    for (int c = 0; c < 32; ++c) header.ChannelSettings[c] = c < 4 ? std::uint8_t(c) : 0xFF;
  }

  // A sample instrument of the given pack and flags.
  Instrument& AddSample(std::uint32_t length, std::uint8_t flags, std::vector<std::uint8_t> data,
                        std::uint8_t pack = 0) {
    Instrument ins;
    ins.header.Type = 1;
    ins.header.Length = length;
    ins.header.Volume = 64;
    ins.header.Flags = flags;
    ins.header.Pack = pack;
    ins.header.C4Speed = 8363;
    std::memcpy(ins.header.Magic, kInstrumentMagicSample, 4);
    ins.data = std::move(data);
    instruments.push_back(ins);
    // The returned reference points into the instruments vector, so a later AddSample can
    // invalidate it.
    return instruments.back();
  }

  // One pattern with a single cell at row 0: note byte, instrument, volume.
  void AddNotePattern(std::uint8_t channel, std::uint8_t noteByte, std::uint8_t instrument, std::uint8_t volume = 64) {
    // The channel is ORed into the low bits of the lead byte, so values below 32 leave the 0x60
    // bits unchanged. Sixty-four zero bytes follow the cell.
    std::vector<std::uint8_t> p = {std::uint8_t(0x60 | channel), noteByte, instrument, volume};
    p.insert(p.end(), 64, 0);
    patterns.push_back(p);
  }

  // Lays out the header, the orders and a table of 2-byte pointers (instruments first, then
  // patterns), then optional panning, then 80-byte instrument header slots, patterns and sample
  // data, each starting on a 16-byte boundary.
  std::vector<std::uint8_t> Build() const {
    std::vector<std::uint8_t> b(sizeof header);
    TModuleFileHeader h = header;
    h.OrderCount = std::uint16_t(orders.size());
    h.InstrumentCount = std::uint16_t(instruments.size());
    h.PatternCount = std::uint16_t(patterns.size());
    b.insert(b.end(), orders.begin(), orders.end());
    const std::size_t table = b.size();
    // The pointer table is zero-filled here and filled in later by pointer() once each target's
    // offset is known.
    b.resize(b.size() + 2 * (instruments.size() + patterns.size()));
    if (h.DefaultPan == 0xFC) b.insert(b.end(), panning, panning + 32);
    auto pad = [&](std::uint8_t fill) {
      while (b.size() % 16) b.push_back(fill);
    };
    auto pointer = [&](std::size_t index) {
      // The pad before each call makes the offset a multiple of 16, so offset 0x60 is stored as 6.
      // The value is copied in host byte order.
      const std::uint16_t v = std::uint16_t(b.size() / 16);
      std::memcpy(&b[table + 2 * index], &v, 2);
    };
    pad(0);
    std::vector<std::size_t> headerAt;
    for (std::size_t i = 0; i < instruments.size(); ++i) {
      pointer(i);
      headerAt.push_back(b.size());
      b.resize(b.size() + 80);
      pad(0);
    }
    for (std::size_t p = 0; p < patterns.size(); ++p) {
      pointer(instruments.size() + p);
      // The length counts only the packed bytes, not the word itself: a note pattern of 68 bytes
      // is written as 0x44, 0x00.
      const std::uint16_t n = std::uint16_t(patterns[p].size());
      b.push_back(std::uint8_t(n));
      b.push_back(std::uint8_t(n >> 8));
      b.insert(b.end(), patterns[p].begin(), patterns[p].end());
      pad(0);
    }
    for (std::size_t i = 0; i < instruments.size(); ++i) {
      TModuleInstrumentHeader ih = instruments[i].header;
      // An instrument without data keeps whatever SampleSegment its stored header already holds.
      if (!instruments[i].data.empty()) {
        SetSampleSegment(ih.SampleSegment, std::uint32_t(b.size() / 16));
        b.insert(b.end(), instruments[i].data.begin(), instruments[i].data.end());
        pad(0x80);
      }
      // Headers are written last so they carry the sample segment that was just placed.
      std::memcpy(&b[headerAt[i]], &ih, 80);
    }
    // The header goes in at the end because only the copy h has the counts.
    std::memcpy(b.data(), &h, sizeof h);
    return b;
  }
};

}  // namespace moduletest
