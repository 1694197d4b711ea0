// A vitrea EXR re-saved as an image tool saves it: every channel and
// attribute kept, in another compression (a lossy one, to show the refusal).
#pragma once

#include <ImfChannelList.h>
#include <ImfFrameBuffer.h>
#include <ImfHeader.h>
#include <ImfInputFile.h>
#include <ImfOutputFile.h>

#include <string>
#include <vector>

inline void resaveExr(const std::string& from, const std::string& to, Imf::Compression compression) {
    Imf::InputFile in(from.c_str());
    Imf::Header header = in.header();
    header.compression() = compression;
    const Imath::Box2i window = header.dataWindow();
    size_t width = (size_t)(window.max.x + 1), height = (size_t)(window.max.y + 1);
    std::vector<std::vector<float>> channels;
    Imf::FrameBuffer buffer;
    for (auto c = header.channels().begin(); c != header.channels().end(); ++c) {
        channels.emplace_back(width * height);
        buffer.insert(c.name(),
                      Imf::Slice(Imf::FLOAT, (char*)channels.back().data(), sizeof(float), sizeof(float) * width));
    }
    in.setFrameBuffer(buffer);
    in.readPixels(0, (int)height - 1);
    Imf::OutputFile out(to.c_str(), header);
    out.setFrameBuffer(buffer);
    out.writePixels((int)height);
}
