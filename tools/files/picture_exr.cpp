// vitrea's OpenEXR pictures through OpenEXR's C++ library: encoding into
// memory, and reading that trusts nothing in the file. Before OpenEXR sees a
// file, its header is walked here, so that no size in it (data window,
// channel list, attribute sizes) can make the library allocate more than the
// file could fill; the pixels are then read in bands, so memory grows only
// with data actually decoded. POSIX descriptors.
#include "picture_exr.h"
#include "quote_name.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <math.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <ImfChannelList.h>
#include <ImfChromaticitiesAttribute.h>
#include <ImfFloatAttribute.h>
#include <ImfFrameBuffer.h>
#include <ImfHeader.h>
#include <ImfIO.h>
#include <ImfInputFile.h>
#include <ImfIntAttribute.h>
#include <ImfMultiPartInputFile.h>
#include <ImfMultiPartOutputFile.h>
#include <ImfInputPart.h>
#include <ImfOutputFile.h>
#include <ImfOutputPart.h>
#include <ImfPartType.h>
#include <ImfStringAttribute.h>
#include <Iex.h>

#include <time.h>

#include <exception>
#include <new>

const char* const EXR_FEATURE_NAMES[EXR_FEATURE_CHANNELS] = {"albedo.R", "albedo.G", "albedo.B", "normal.X",
                                                             "normal.Y", "normal.Z", "distance", "light.R",
                                                             "light.G",  "light.B"};

namespace {

const char* const ATTR_FIRST_FRAME = "vitreaFirstFrame";
const char* const ATTR_FRAMES = "vitreaFrames";
const char* const ATTR_RANGES = "vitreaRanges";
const char* const ATTR_SHADER = "vitreaShader";
const char* const ATTR_ENGINE = "vitreaEngine";
const char* const ATTR_ESTIMATOR = "vitreaEstimator";
const char* const ATTR_VERSION = "vitreaVersion";
const char* const ATTR_LIGHT = "vitreaLight";
const char* const LIGHT_SCENE_LINEAR = "scene-linear";
const char* const ATTR_RENDER_TIME = "renderTime";
const char* const ATTR_PICTURE = "vitreaPicture";
const char* const PICTURE_DENOISED = "denoised";
const char* const CHANNELS[3] = {"R", "G", "B"};
const char* const ODD_CHANNELS[3] = {"oddFrames.R", "oddFrames.G", "oddFrames.B"};
const char* const ODD_FEATURE_NAMES[EXR_FEATURE_CHANNELS] = {
    "oddFrames.albedo.R", "oddFrames.albedo.G", "oddFrames.albedo.B", "oddFrames.normal.X",
    "oddFrames.normal.Y", "oddFrames.normal.Z", "oddFrames.distance", "oddFrames.light.R",
    "oddFrames.light.G",  "oddFrames.light.B"};

// A data channel's place: 0-2 R, G, B; 3-5 the odd layer; then the features
// and the odd features. -1 for any other name.
int channelIndex(const std::string& name) {
    for (int c = 0; c < 3; ++c) {
        if (name == CHANNELS[c]) return c;
        if (name == ODD_CHANNELS[c]) return 3 + c;
    }
    for (int c = 0; c < EXR_FEATURE_CHANNELS; ++c) {
        if (name == EXR_FEATURE_NAMES[c]) return 6 + c;
        if (name == ODD_FEATURE_NAMES[c]) return 6 + EXR_FEATURE_CHANNELS + c;
    }
    return -1;
}

// Header layout facts of the OpenEXR file format.
const unsigned char EXR_MAGIC[4] = {0x76, 0x2f, 0x31, 0x01};
const int EXR_FORMAT_VERSION = 2;
const int FLAG_TILED = 0x200, FLAG_LONG_NAMES = 0x400, FLAG_DEEP = 0x800, FLAG_MULTI_PART = 0x1000;
const int PIXEL_TYPE_FLOAT = 2;

// Rows decoded per band, at least; a band holds about this many bytes.
const int MIN_BAND_ROWS = 16;
const size_t BAND_BYTES = (size_t)4 << 20;
// Floats reserved before the first band: pictures up to about 2.8 megapixels
// are read without moving.
const size_t INITIAL_RESERVE = (size_t)8 << 20;

// One line: a library message may hold line feeds.
std::string oneLine(std::string text) {
    for (char& c : text)
        if (c == '\n' || c == '\r' || c == '\t') c = ' ';
    while (!text.empty() && text.back() == ' ') text.pop_back();
    return text;
}

bool printableText(const std::string& text) {
    if (text.empty() || text.size() > (size_t)EXR_MAX_TEXT) return false;
    for (char c : text)
        if (c < 0x20 || c > 0x7e) return false;
    return true;
}

std::string rangeText(long first, long frames) {
    return std::to_string(first) + "-" + std::to_string(first + frames - 1);
}

// "1-40,4194305-4194350": the ranges as vitreaRanges holds them.
std::string rangesAttributeText(const std::vector<FrameRange>& ranges) {
    std::string text;
    for (const FrameRange& r : ranges)
        text += (text.empty() ? "" : ",") + std::to_string(r.first) + "-" + std::to_string(r.last);
    return text;
}

// Why `ranges` cannot be the frames of a picture of `frames` frames from
// `firstFrame`; empty when they can: 2 to EXR_MAX_RANGES ranges within
// 1..INT_MAX, in order, neither overlapping nor touching (touching ranges
// are one range), adding up to the header's first frame and count.
std::string rangesProblem(const std::vector<FrameRange>& ranges, long firstFrame, long frames) {
    if (ranges.size() < 2 || ranges.size() > (size_t)EXR_MAX_RANGES)
        return std::to_string(ranges.size()) + " frame ranges, where 2 to " + std::to_string(EXR_MAX_RANGES) +
               " are held";
    long count = 0, after = 0;  // frames so far; the last frame of the range before
    for (const FrameRange& r : ranges) {
        if (r.first < 1 || r.last < r.first || r.last > INT_MAX) return "a frame range outside 1.." + std::to_string(INT_MAX);
        if (after > 0 && r.first <= after + 1) return "frame ranges out of order, overlapping or touching";
        count += r.last - r.first + 1;
        after = r.last;
    }
    if (ranges.front().first != firstFrame || count != frames)
        return "frame ranges holding " + std::to_string(count) + " frames from " + std::to_string(ranges.front().first) +
               ", not the header's " + std::to_string(frames) + " from " + std::to_string(firstFrame);
    return "";
}

// Parses vitreaRanges' text strictly ("FIRST-LAST" joined by commas).
bool parseRanges(const std::string& text, std::vector<FrameRange>* ranges) {
    ranges->clear();
    size_t at = 0;
    auto number = [&](long* value) {
        size_t start = at;
        *value = 0;
        while (at < text.size() && text[at] >= '0' && text[at] <= '9' && at - start < 10)
            *value = *value * 10 + (text[at++] - '0');
        return at > start && text[start] != '0' && (at == text.size() || text[at] < '0' || text[at] > '9');
    };
    while (true) {
        FrameRange r;
        if (!number(&r.first) || at >= text.size() || text[at++] != '-' || !number(&r.last)) return false;
        if (ranges->size() >= (size_t)EXR_MAX_RANGES) return false;
        ranges->push_back(r);
        if (at == text.size()) return true;
        if (text[at++] != ',') return false;
    }
}

// Collects encoded bytes; OpenEXR seeks back to fill in the line offsets.
class MemoryOStream : public Imf::OStream {
public:
    explicit MemoryOStream(std::vector<unsigned char>* bytes) : Imf::OStream("memory"), bytes_(bytes) {}
    void write(const char c[], int n) override {
        size_t end = position_ + (size_t)n;
        if (end > bytes_->size()) bytes_->resize(end);
        memcpy(bytes_->data() + position_, c, (size_t)n);
        position_ = end;
    }
    uint64_t tellp() override { return position_; }
    void seekp(uint64_t pos) override { position_ = (size_t)pos; }

private:
    std::vector<unsigned char>* bytes_;
    size_t position_ = 0;
};

// Reads an open regular file of known size with pread. Reading past the end
// throws (that is a truncated file) and says so in `failure`. Small reads are
// served from a buffer of the file's bytes: OpenEXR reads a string attribute
// a byte at a time, and vitreaRanges can be a megabyte long.
class FileIStream : public Imf::IStream {
public:
    FileIStream(const char* path, int fd, uint64_t size) : Imf::IStream(path), fd_(fd), size_(size) {}

    bool read(char c[], int n) override {
        if (!readAt(position_, c, n)) throw Iex::InputExc(failure);
        position_ += (uint64_t)n;
        return position_ < size_;
    }
    uint64_t tellg() override { return position_; }
    void seekg(uint64_t pos) override { position_ = pos; }
    void clear() override {}

    // Reads n bytes at offset; false, with the reason in `failure`, if the
    // file has fewer or cannot be read.
    bool readAt(uint64_t offset, char* out, int n) {
        if (n < 0 || offset > size_ || (uint64_t)n > size_ - offset) {
            failure = "truncated: the file ends at byte " + std::to_string(size_);
            return false;
        }
        if (offset >= bufferStart_ && offset - bufferStart_ + (uint64_t)n <= bufferLength_) {
            memcpy(out, buffer_ + (offset - bufferStart_), (size_t)n);
            return true;
        }
        if ((size_t)n >= sizeof buffer_) return readFile(offset, out, (size_t)n);
        // Refill from `offset`: the bytes there, up to the buffer's size.
        uint64_t left = size_ - offset;
        size_t length = left < sizeof buffer_ ? (size_t)left : sizeof buffer_;
        bufferLength_ = 0;
        if (!readFile(offset, buffer_, length)) return false;
        bufferStart_ = offset;
        bufferLength_ = length;
        memcpy(out, buffer_, (size_t)n);
        return true;
    }

    uint64_t size() const { return size_; }
    std::string failure;

private:
    // Exactly `length` bytes at `offset`, straight from the file.
    bool readFile(uint64_t offset, char* out, size_t length) {
        size_t done = 0;
        while (done < length) {
            ssize_t got = pread(fd_, out + done, length - done, (off_t)(offset + done));
            if (got < 0 && errno == EINTR) continue;
            if (got < 0) {
                failure = std::string("cannot read: ") + strerror(errno);
                return false;
            }
            if (got == 0) {
                failure = "truncated: the file ended while being read";
                return false;
            }
            done += (size_t)got;
        }
        return true;
    }

    int fd_;
    uint64_t size_;
    uint64_t position_ = 0;
    // The file's bytes bufferStart_ .. bufferStart_ + bufferLength_.
    char buffer_[4096];
    uint64_t bufferStart_ = 0;
    size_t bufferLength_ = 0;
};

int32_t littleInt(const unsigned char* p) {
    return (int32_t)((uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24);
}

// One header of the file, as the walk found it.
struct PartFacts {
    std::string name, type;  // multi-part files only
    int width = 0, height = 0;
    bool sawWindow = false, sawChannels = false;
    int compression = 0;     // none, unless the header says otherwise
    int64_t chunkCount = -1; // multi-part files only
    std::vector<std::string> channels;  // names, in the file's order
    bool channelsWrong = false;         // a channel not 32-bit float or subsampled
};

// What the header walk found out about the part that holds vitrea's data.
struct HeaderFacts {
    int width = 0, height = 0;
    bool oddLayer = false, featureLayers = false, oddFeatureLayers = false, lightLayers = false;
    bool multiPart = false;
    int dataPart = 0;  // its index in a multi-part file
    uint64_t headerEnd = 0;
};

// The most parts and channels a file may declare; vitrea writes 2 parts and
// at most 20 channels in one.
const int MAX_PARTS = 16;
const int MAX_CHANNELS = 64;

// Walks the headers attribute by attribute, checking every size against the
// file before OpenEXR reads it, then the table of pixel blocks of the data
// part. False with a reason in *why.
class HeaderWalk {
public:
    explicit HeaderWalk(FileIStream* in) : in_(in) {}

    bool run(HeaderFacts* facts, std::string* why) {
        if (in_->size() == 0) return refuse(why, "empty file, not an OpenEXR picture");
        unsigned char start[8];
        if (in_->size() < sizeof start || !in_->readAt(0, (char*)start, (int)sizeof start) ||
            memcmp(start, EXR_MAGIC, 4) != 0)
            return refuse(why, "not an OpenEXR file");
        int32_t version = littleInt(start + 4);
        if ((version & 0xff) != EXR_FORMAT_VERSION)
            return refuse(why, "OpenEXR format version " + std::to_string(version & 0xff) + " is not supported");
        if (version & (FLAG_TILED | FLAG_DEEP))
            return refuse(why, "a tiled or deep OpenEXR file, not a vitrea picture");
        nameLimit_ = (version & FLAG_LONG_NAMES) ? 255 : 31;
        facts->multiPart = (version & FLAG_MULTI_PART) != 0;
        position_ = sizeof start;

        std::vector<PartFacts> parts;
        for (;;) {
            PartFacts part;
            bool empty = false;
            if (!walkHeader(&part, facts->multiPart, &empty, why)) return false;
            if (empty) break;  // the empty header that ends a multi-part file's list
            parts.push_back(part);
            if (!facts->multiPart) break;
            if (parts.size() > (size_t)MAX_PARTS)
                return refuse(why, "more than " + std::to_string(MAX_PARTS) + " parts, not a vitrea picture");
        }
        if (parts.empty()) return refuse(why, "damaged header: a multi-part file without parts");
        facts->headerEnd = position_;

        size_t data = 0;
        if (facts->multiPart) {
            data = parts.size();
            for (size_t k = 0; k < parts.size(); ++k)
                if (parts[k].name == EXR_DATA_PART) data = k;
            if (data == parts.size())
                return refuse(why, std::string("a multi-part OpenEXR file without a part named '") + EXR_DATA_PART +
                                       "': not a vitrea picture");
            if (parts[data].type != "scanlineimage")
                return refuse(why, "the " + std::string(EXR_DATA_PART) + " part is a '" + parts[data].type +
                                       "', not a scan-line image");
        }
        const PartFacts& part = parts[data];
        if (!part.sawWindow) return refuse(why, "damaged header: no data window");
        if (!part.sawChannels) return refuse(why, "damaged header: no channel list");
        // A re-save by an image tool may have rounded the values; such a part
        // would merge or resume off the true sum.
        if (const char* lossy = lossyCompressionName(part.compression))
            return refuse(why, std::string("compressed with ") + lossy +
                                   ", which loses data: vitrea reads only losslessly compressed pictures "
                                   "(none, RLE, ZIPS, ZIP or PIZ)");
        if (!checkChannels(part, facts, why)) return false;
        facts->width = part.width;
        facts->height = part.height;
        facts->dataPart = (int)data;

        // The tables of pixel blocks follow the headers, one per part.
        uint64_t table = position_;
        if (facts->multiPart)
            for (size_t k = 0; k < parts.size(); ++k) {
                uint64_t count = (uint64_t)parts[k].chunkCount;
                if (parts[k].chunkCount < 0 || count > in_->size() / 8)
                    return refuse(why, "damaged header: a part without a valid chunkCount");
                if (k < data) table += count * 8;
            }
        return checkChunks(part, table, facts->multiPart ? (int)data : -1, why);
    }

private:
    bool refuse(std::string* why, const std::string& reason) {
        *why = reason;
        return false;
    }

    // One header up to its closing NUL; *empty when it has no attribute at
    // all (in a multi-part file, the end of the list of headers).
    bool walkHeader(PartFacts* part, bool multiPart, bool* empty, std::string* why) {
        *empty = false;
        for (bool first = true;; first = false) {
            std::string name, type;
            if (!readName(&name, why)) return false;
            if (name.empty()) {
                *empty = first;
                if (first && !multiPart) return refuse(why, "damaged header: no attributes");
                return true;
            }
            if (!readName(&type, why)) return false;
            unsigned char sizeBytes[4];
            if (!readBytes(sizeBytes, 4, why)) return false;
            int32_t size = littleInt(sizeBytes);
            if (size < 0 || (uint64_t)size > in_->size() - position_)
                return refuse(why, "truncated or damaged: attribute '" + name + "' runs past the end of the file");
            uint64_t valueStart = position_;
            if (name == "dataWindow") {
                if (!readDataWindow(type, size, part, why)) return false;
                part->sawWindow = true;
            } else if (name == "channels") {
                if (!readChannels(type, size, part, why)) return false;
                part->sawChannels = true;
            } else if (name == "compression" && type == "compression" && size == 1) {
                unsigned char value;
                if (!readBytes(&value, 1, why)) return false;
                part->compression = value;
            } else if (multiPart && (name == "name" || name == "type") && type == "string") {
                if (size > 255) return refuse(why, "damaged header: a part's " + name + " is too long");
                std::string text((size_t)size, '\0');
                if (size > 0 && !readBytes(&text[0], size, why)) return false;
                (name == "name" ? part->name : part->type) = text;
            } else if (multiPart && name == "chunkCount" && type == "int" && size == 4) {
                unsigned char value[4];
                if (!readBytes(value, 4, why)) return false;
                part->chunkCount = littleInt(value);
            } else if (type == "preview") {
                if (!checkPreview(size, why)) return false;
            }
            position_ = valueStart + (uint64_t)size;
        }
    }

    bool readBytes(void* out, int n, std::string* why) {
        if (!in_->readAt(position_, (char*)out, n)) {
            *why = in_->failure.rfind("truncated", 0) == 0 ? "truncated: the header ends early" : in_->failure;
            return false;
        }
        position_ += (uint64_t)n;
        return true;
    }

    // A NUL-terminated name of at most nameLimit_ characters.
    bool readName(std::string* name, std::string* why) {
        name->clear();
        for (;;) {
            char c;
            if (!readBytes(&c, 1, why)) return false;
            if (c == '\0') return true;
            if ((int)name->size() == nameLimit_) return refuse(why, "damaged header: a name is too long");
            name->push_back(c);
        }
    }

    bool readDataWindow(const std::string& type, int32_t size, PartFacts* part, std::string* why) {
        unsigned char box[16];
        if (type != "box2i" || size != 16) return refuse(why, "damaged header: the data window is not a box2i");
        if (!readBytes(box, 16, why)) return false;
        int64_t xMin = littleInt(box), yMin = littleInt(box + 4);
        int64_t xMax = littleInt(box + 8), yMax = littleInt(box + 12);
        if (xMin != 0 || yMin != 0)
            return refuse(why, "the data window starts at " + std::to_string(xMin) + "," + std::to_string(yMin) +
                                   ", not at 0,0 as in a vitrea picture");
        if (xMax < 0 || yMax < 0) return refuse(why, "damaged header: the data window is empty");
        if (xMax >= EXR_MAX_SIDE || yMax >= EXR_MAX_SIDE)
            return refuse(why, "picture of " + std::to_string(xMax + 1) + "x" + std::to_string(yMax + 1) +
                                   " is larger than " + std::to_string(EXR_MAX_SIDE) + " a side");
        part->width = (int)(xMax + 1);
        part->height = (int)(yMax + 1);
        return true;
    }

    // The names, and whether each is a 32-bit float channel without
    // subsampling; which ones a vitrea picture has is checked later, once
    // it is known which part holds the data.
    bool readChannels(const std::string& type, int32_t size, PartFacts* part, std::string* why) {
        if (type != "chlist") return refuse(why, "damaged header: the channel list is not a chlist");
        uint64_t end = position_ + (uint64_t)size;
        part->channels.clear();
        for (;;) {
            std::string name;
            if (position_ >= end) return refuse(why, "damaged header: the channel list is cut short");
            if (!readName(&name, why)) return false;
            if (name.empty()) return true;
            unsigned char info[16];
            if (position_ + sizeof info > end) return refuse(why, "damaged header: the channel list is cut short");
            if (!readBytes(info, (int)sizeof info, why)) return false;
            int32_t pixelType = littleInt(info), xSampling = littleInt(info + 8), ySampling = littleInt(info + 12);
            if (part->channels.size() == (size_t)MAX_CHANNELS)
                return refuse(why, "more than " + std::to_string(MAX_CHANNELS) + " channels, not a vitrea picture");
            part->channels.push_back(name);
            if (pixelType != PIXEL_TYPE_FLOAT || xSampling != 1 || ySampling != 1) part->channelsWrong = true;
        }
    }

    // Exactly R, G and B, with or without the odd layer, the feature layers
    // and the odd feature layers (each whole; odd features only with the
    // features), each 32-bit float and not subsampled. The features are
    // whole with or without the lamp light (files written before it), the
    // same in both halves.
    bool checkChannels(const PartFacts& part, HeaderFacts* facts, std::string* why) {
        const int known = 6 + 2 * EXR_FEATURE_CHANNELS;
        bool seen[known] = {};
        bool wrong = part.channelsWrong;
        std::string names;
        for (const std::string& name : part.channels) {
            names += (names.empty() ? "" : ", ") + name;
            int index = channelIndex(name);
            if (index < 0 || seen[index])
                wrong = true;
            else
                seen[index] = true;
        }
        auto count = [&](int from, int n) {
            int c = 0;
            for (int k = from; k < from + n; ++k) c += seen[k] ? 1 : 0;
            return c;
        };
        const int base = EXR_BASE_FEATURE_CHANNELS, lit = EXR_FEATURE_CHANNELS - base;
        int rgb = count(0, 3), odd = count(3, 3), features = count(6, base), light = count(6 + base, lit),
            oddFeatures = count(6 + EXR_FEATURE_CHANNELS, base),
            oddLight = count(6 + EXR_FEATURE_CHANNELS + base, lit);
        bool featuresWhole = (features == 0 && light == 0) || (features == base && (light == 0 || light == lit));
        bool oddWhole = (oddFeatures == 0 && oddLight == 0) ||
                        (features != 0 && oddFeatures == base && oddLight == (light ? lit : 0));
        if (wrong || rgb != 3 || (odd != 0 && odd != 3) || !featuresWhole || !oddWhole)
            return refuse(why, "channels " + (names.empty() ? std::string("(none)") : names) +
                                   ": a vitrea picture has exactly R, G, B of 32-bit float, and may have "
                                   "oddFrames.R, oddFrames.G, oddFrames.B and the feature layers as well");
        facts->oddLayer = odd == 3;
        facts->featureLayers = features != 0;
        facts->oddFeatureLayers = oddFeatures != 0;
        facts->lightLayers = light != 0;
        return true;
    }

    // A preview picture states its own size; OpenEXR allocates by it.
    bool checkPreview(int32_t size, std::string* why) {
        unsigned char dims[8];
        if (size < 8) return refuse(why, "damaged header: a preview picture is cut short");
        if (!readBytes(dims, 8, why)) return false;
        uint64_t w = (uint32_t)littleInt(dims), h = (uint32_t)littleInt(dims + 4);
        if (8 + w * h * 4 != (uint64_t)size) return refuse(why, "damaged header: a preview picture has a wrong size");
        return true;
    }

    // Every block of rows that the data part's offset table (at `table`)
    // names lies within the file, so that a header with no pixel data behind
    // it (a small file declaring a huge picture) is refused before any pixel
    // is decoded or allocated for. In a multi-part file (`partNumber` at
    // least 0) each block starts with the number of its part.
    bool checkChunks(const PartFacts& part, uint64_t table, int partNumber, std::string* why) {
        int rows = rowsPerChunk(part.compression);
        if (rows == 0) return true;  // a compression unknown here: OpenEXR judges it
        uint64_t chunks = ((uint64_t)part.height + (uint64_t)rows - 1) / (uint64_t)rows;
        if (partNumber >= 0 && (uint64_t)part.chunkCount != chunks)
            return refuse(why, "damaged header: the data part's chunkCount does not match its rows");
        uint64_t tableEnd = table + chunks * 8;
        if (tableEnd > in_->size()) return refuse(why, "truncated: the file ends in its table of pixel blocks");
        std::vector<unsigned char> entries((size_t)(chunks * 8));
        position_ = table;
        if (!readBytes(entries.data(), (int)entries.size(), why)) return false;
        size_t lead = partNumber >= 0 ? 4 : 0;
        for (uint64_t k = 0; k < chunks; ++k) {
            uint64_t offset = (uint64_t)(uint32_t)littleInt(&entries[k * 8]) |
                              (uint64_t)(uint32_t)littleInt(&entries[k * 8 + 4]) << 32;
            unsigned char block[12];
            size_t blockSize = lead + 8;
            if (offset < tableEnd || offset > in_->size() - blockSize ||
                !in_->readAt(offset, (char*)block, (int)blockSize))
                return refuse(why, missingRows(k, rows, part.height));
            if (partNumber >= 0 && littleInt(block) != partNumber) return refuse(why, missingRows(k, rows, part.height));
            int32_t dataSize = littleInt(block + lead + 4);
            if (littleInt(block + lead) != (int32_t)(k * rows) || dataSize < 0 ||
                (uint64_t)dataSize > in_->size() - offset - blockSize)
                return refuse(why, missingRows(k, rows, part.height));
        }
        return true;
    }

    static std::string missingRows(uint64_t chunk, int rows, int height) {
        uint64_t first = chunk * (uint64_t)rows, last = first + (uint64_t)rows - 1;
        if (last >= (uint64_t)height) last = (uint64_t)height - 1;
        return "truncated or damaged: the pixels of rows " + std::to_string(first) + "-" + std::to_string(last) +
               " are not in the file";
    }

    // The name of a compression that may lose data, or null.
    static const char* lossyCompressionName(int compression) {
        switch (compression) {
        case 5: return "PXR24";  // rounds floats to 24 bits
        case 6: return "B44";
        case 7: return "B44A";
        case 8: return "DWAA";
        case 9: return "DWAB";
        default: return nullptr;
        }
    }

    // Rows in one block of a scan-line file, by compression; 0 if unknown.
    static int rowsPerChunk(int compression) {
        switch (compression) {
        case 0: case 1: case 2: return 1;     // none, RLE, ZIPS
        case 3: case 5: return 16;            // ZIP, PXR24
        case 4: case 6: case 7: case 8: return 32;  // PIZ, B44, B44A, DWAA
        case 9: return 256;                   // DWAB
        default: return 0;
        }
    }

    FileIStream* in_;
    uint64_t position_ = 0;
    int nameLimit_ = 31;
};

bool intAttribute(const Imf::Header& header, const char* name, long* value, std::string* why) {
    const Imf::IntAttribute* attribute = header.findTypedAttribute<Imf::IntAttribute>(name);
    if (!attribute) {
        *why = std::string("no int attribute ") + name + ": not a vitrea picture";
        return false;
    }
    *value = attribute->value();
    return true;
}

bool textAttribute(const Imf::Header& header, const char* name, std::string* value, std::string* why) {
    const Imf::StringAttribute* attribute = header.findTypedAttribute<Imf::StringAttribute>(name);
    if (!attribute) {
        *why = std::string("no string attribute ") + name + ": not a vitrea picture";
        return false;
    }
    if (!printableText(attribute->value())) {
        *why = std::string("attribute ") + name + " is not printable text of 1 to " + std::to_string(EXR_MAX_TEXT) +
               " characters";
        return false;
    }
    *value = attribute->value();
    return true;
}

// The vitrea attributes, checked.
bool readAttributes(const Imf::Header& header, ExrPicture* picture, std::string* why) {
    if (!intAttribute(header, ATTR_FIRST_FRAME, &picture->firstFrame, why) ||
        !intAttribute(header, ATTR_FRAMES, &picture->frames, why) ||
        !textAttribute(header, ATTR_SHADER, &picture->shader, why) ||
        !textAttribute(header, ATTR_ENGINE, &picture->engine, why) ||
        !textAttribute(header, ATTR_VERSION, &picture->version, why))
        return false;
    // Older files have no estimator: theirs was the shader's own.
    picture->estimator = "plain";
    if (header.findTypedAttribute<Imf::StringAttribute>(ATTR_ESTIMATOR) &&
        !textAttribute(header, ATTR_ESTIMATOR, &picture->estimator, why))
        return false;
    const Imf::StringAttribute* kind = header.findTypedAttribute<Imf::StringAttribute>(ATTR_PICTURE);
    if (kind && kind->value() == PICTURE_DENOISED) {
        *why = "a denoised picture, not a sum of frames: merge or resume the parts it was made from";
        return false;
    }
    const Imf::StringAttribute* light = header.findTypedAttribute<Imf::StringAttribute>(ATTR_LIGHT);
    if (light && light->value() == LIGHT_SCENE_LINEAR) {
        *why = "a final picture in scene-linear light, not a part: merge or resume the parts it was made of";
        return false;
    }
    const Imf::FloatAttribute* seconds = header.findTypedAttribute<Imf::FloatAttribute>(ATTR_RENDER_TIME);
    if (seconds && seconds->value() >= 0.0f && seconds->value() < 1e12f) picture->renderSeconds = seconds->value();
    if (picture->firstFrame < 1 || picture->frames < 1 || picture->firstFrame - 1 > INT_MAX - picture->frames) {
        *why = "invalid frame range: " + std::string(ATTR_FIRST_FRAME) + " " + std::to_string(picture->firstFrame) +
               ", " + ATTR_FRAMES + " " + std::to_string(picture->frames);
        return false;
    }
    picture->ranges.clear();
    if (header.find(ATTR_RANGES) != header.end()) {
        const Imf::StringAttribute* ranges = header.findTypedAttribute<Imf::StringAttribute>(ATTR_RANGES);
        std::string problem;
        if (!ranges || !parseRanges(ranges->value(), &picture->ranges))
            problem = "not a list of frame ranges";
        else
            problem = rangesProblem(picture->ranges, picture->firstFrame, picture->frames);
        if (!problem.empty()) {
            picture->ranges.clear();
            *why = "invalid attribute " + std::string(ATTR_RANGES) + ": " + problem;
            return false;
        }
    }
    return true;
}

// Where the data part's layers are in memory: interleaved arrays, pixel by
// pixel (null: a layer left out).
struct DataLayers {
    float *rgb = nullptr, *odd = nullptr, *features = nullptr, *oddFeatures = nullptr;
    bool light = true;  // the features' lamp-light channels are in the file
};

Imf::FrameBuffer dataFrameBuffer(const DataLayers& layers, int width) {
    Imf::FrameBuffer buffer;
    auto add = [&](const char* const* names, int count, int perPixel, float* values) {
        if (!values) return;
        size_t pixel = (size_t)perPixel * sizeof(float);
        for (int c = 0; c < count; ++c)
            buffer.insert(names[c], Imf::Slice(Imf::FLOAT, (char*)(values + c), pixel, pixel * (size_t)width));
    };
    int features = layers.light ? EXR_FEATURE_CHANNELS : EXR_BASE_FEATURE_CHANNELS;
    add(CHANNELS, 3, 3, layers.rgb);
    add(ODD_CHANNELS, 3, 3, layers.odd);
    add(EXR_FEATURE_NAMES, features, EXR_FEATURE_CHANNELS, layers.features);
    add(ODD_FEATURE_NAMES, features, EXR_FEATURE_CHANNELS, layers.oddFeatures);
    return buffer;
}

// Decodes the data part's pixels in bands of rows, so that memory grows
// only with what has been decoded. `Part` is Imf::InputFile or Imf::InputPart.
template <typename Part>
void readBands(Part& file, ExrPicture* read) {
    size_t pixelFloats = 3 + (read->oddLayer ? 3 : 0) + (read->featureLayers ? EXR_FEATURE_CHANNELS : 0) +
                         (read->oddFeatureLayers ? EXR_FEATURE_CHANNELS : 0);
    int bandRows = (int)(BAND_BYTES / ((size_t)read->width * pixelFloats * sizeof(float)));
    if (bandRows < MIN_BAND_ROWS) bandRows = MIN_BAND_ROWS;
    struct Layer {
        std::vector<float>* values;
        bool present;
        size_t perPixel;
    } layers[4] = {{&read->rgb, true, 3},
                   {&read->odd, read->oddLayer, 3},
                   {&read->features, read->featureLayers, EXR_FEATURE_CHANNELS},
                   {&read->oddFeatures, read->oddFeatureLayers, EXR_FEATURE_CHANNELS}};
    for (Layer& layer : layers) {
        if (!layer.present) continue;
        size_t total = layer.perPixel * read->width * (size_t)read->height;
        layer.values->reserve(total < INITIAL_RESERVE ? total : INITIAL_RESERVE);
    }
    for (int y = 0; y < read->height; y += bandRows) {
        int last = y + bandRows - 1 < read->height - 1 ? y + bandRows - 1 : read->height - 1;
        for (Layer& layer : layers)
            if (layer.present) layer.values->resize(layer.perPixel * read->width * (size_t)(last + 1));
        DataLayers at;
        at.rgb = read->rgb.data();
        at.odd = read->oddLayer ? read->odd.data() : nullptr;
        at.features = read->featureLayers ? read->features.data() : nullptr;
        at.oddFeatures = read->oddFeatureLayers ? read->oddFeatures.data() : nullptr;
        at.light = read->lightLayers;
        file.setFrameBuffer(dataFrameBuffer(at, read->width));
        file.readPixels(y, last);
    }
}

// Checks the data part's header against the walk and takes its attributes.
bool takeHeader(const Imf::Header& header, const HeaderFacts& facts, ExrPicture* read, std::string* why) {
    const Imath::Box2i& window = header.dataWindow();
    read->width = facts.width;
    read->height = facts.height;
    read->oddLayer = facts.oddLayer;
    read->featureLayers = facts.featureLayers;
    read->oddFeatureLayers = facts.oddFeatureLayers;
    read->lightLayers = facts.lightLayers;
    read->oldLayout = !facts.multiPart;
    // The library read the same header; it must agree with the walk.
    if (window.min.x != 0 || window.min.y != 0 || window.max.x != facts.width - 1 ||
        window.max.y != facts.height - 1) {
        *why = "damaged header: the data window is given twice";
        return false;
    }
    return readAttributes(header, read, why);
}

// The first value that is not finite, as "at pixel (x, y)"; empty if none.
std::string firstNotFinite(const std::vector<float>& values, int width, size_t perPixel) {
    size_t across = (size_t)(width > 0 ? width : 1);
    for (size_t i = 0; i < values.size(); ++i)
        if (!std::isfinite(values[i])) {
            size_t pixel = i / perPixel;
            return "at pixel (" + std::to_string(pixel % across) + ", " + std::to_string(pixel / across) + ")";
        }
    return "";
}

// Reads a vitrea picture; the pixels too when withPixels. The reason comes
// without the path.
bool readPicture(const char* path, ExrPicture* picture, bool withPixels, std::string* why) {
    // O_NONBLOCK: opening a FIFO must not wait for a writer.
    int fd = open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) {
        *why = strerror(errno);
        return false;
    }
    struct stat info;
    if (fstat(fd, &info) != 0) {
        *why = strerror(errno);
        close(fd);
        return false;
    }
    if (!S_ISREG(info.st_mode)) {
        *why = S_ISDIR(info.st_mode) ? "is a directory" : "not a regular file";
        close(fd);
        return false;
    }
    FileIStream in(path, fd, (uint64_t)info.st_size);
    bool ok = false;
    try {
        HeaderFacts facts;
        if (HeaderWalk(&in).run(&facts, why)) {
            in.seekg(0);
            ExrPicture read;
            if (facts.multiPart) {
                // The offset tables were checked: nothing to reconstruct.
                Imf::MultiPartInputFile file(in, 0, false);
                Imf::InputPart part(file, facts.dataPart);
                if (takeHeader(part.header(), facts, &read, why)) {
                    if (withPixels) readBands(part, &read);
                    ok = true;
                }
            } else {
                Imf::InputFile file(in, 0);
                if (takeHeader(file.header(), facts, &read, why)) {
                    if (withPixels) readBands(file, &read);
                    ok = true;
                }
            }
            if (ok) *picture = std::move(read);
        }
    } catch (const std::bad_alloc&) {
        *why = "out of memory";
    } catch (const std::exception& e) {
        *why = !in.failure.empty() ? in.failure : "damaged: " + oneLine(e.what());
    } catch (...) {
        *why = "damaged: unreadable";
    }
    close(fd);
    return ok;
}

// The colour labels and the metadata image tools show: what the values are,
// which program made them, when, and in how many seconds of rendering.
void labelPicture(Imf::Header* header, const ExrPicture& p, const std::string& version, bool linear) {
    header->insert("oiio:ColorSpace", Imf::StringAttribute(linear ? EXR_SPACE_LINEAR : EXR_SPACE_PART));
    header->insert("colorInteropID", Imf::StringAttribute(linear ? "lin_rec709_scene" : "srgb_rec709_display"));
    header->insert("chromaticities", Imf::ChromaticitiesAttribute(Imf::Chromaticities()));
    if (linear) header->insert(ATTR_LIGHT, Imf::StringAttribute(LIGHT_SCENE_LINEAR));
    header->insert("Software", Imf::StringAttribute(p.software + " " + version));
    // capDate is local time as "YYYY:MM:DD hh:mm:ss"; utcOffset is UTC minus
    // local time in seconds.
    time_t now = time(nullptr);
    struct tm local;
    char date[32];
    if (localtime_r(&now, &local) && strftime(date, sizeof date, "%Y:%m:%d %H:%M:%S", &local) > 0) {
        header->insert("capDate", Imf::StringAttribute(date));
        header->insert("utcOffset", Imf::FloatAttribute((float)-local.tm_gmtoff));
    }
    header->insert(ATTR_RENDER_TIME, Imf::FloatAttribute((float)p.renderSeconds));
}

// The frames, shader, engine, estimator and version, in every part, so that
// a tool showing only the first part shows them too.
void describeFrames(Imf::Header* header, const ExrPicture& p, const std::string& version) {
    header->insert(ATTR_FIRST_FRAME, Imf::IntAttribute((int)p.firstFrame));
    header->insert(ATTR_FRAMES, Imf::IntAttribute((int)p.frames));
    if (!p.ranges.empty()) header->insert(ATTR_RANGES, Imf::StringAttribute(rangesAttributeText(p.ranges)));
    header->insert(ATTR_SHADER, Imf::StringAttribute(p.shader));
    header->insert(ATTR_ENGINE, Imf::StringAttribute(p.engine));
    header->insert(ATTR_ESTIMATOR, Imf::StringAttribute(p.estimator));
    header->insert(ATTR_VERSION, Imf::StringAttribute(version));
}

std::vector<float> sceneLinearValues(const std::vector<float>& averages) {
    std::vector<float> linear(averages.size());
    for (size_t i = 0; i < linear.size(); ++i) linear[i] = sceneLinearOf(averages[i]);
    return linear;
}

}  // namespace

float sceneLinearOf(float average) {
    if (!(average > 0.0f)) return 0.0f;  // NaN too
    if (average <= 0.04045f) return average / 12.92f;
    return (float)pow(((double)average + 0.055) / 1.055, 2.4);
}

bool encodeExr(const ExrPicture& picture, std::vector<unsigned char>* bytes, std::string* why) {
    const ExrPicture& p = picture;
    if (p.width < 1 || p.height < 1 || p.width > EXR_MAX_SIDE || p.height > EXR_MAX_SIDE) {
        *why = "cannot write an EXR of " + std::to_string(p.width) + "x" + std::to_string(p.height) +
               ": each side must be 1 to " + std::to_string(EXR_MAX_SIDE);
        return false;
    }
    if (p.rgb.size() != (size_t)p.width * p.height * 3) {
        *why = "cannot write an EXR: " + std::to_string(p.rgb.size()) + " values for " + std::to_string(p.width) +
               "x" + std::to_string(p.height) + " RGB pixels";
        return false;
    }
    if (!p.odd.empty() && p.odd.size() != p.rgb.size()) {
        *why = "cannot write an EXR: " + std::to_string(p.odd.size()) + " odd-frame values for " +
               std::to_string(p.rgb.size()) + " picture values";
        return false;
    }
    size_t featureValues = p.rgb.size() / 3 * EXR_FEATURE_CHANNELS;
    if ((!p.features.empty() && p.features.size() != featureValues) ||
        (!p.oddFeatures.empty() && p.oddFeatures.size() != featureValues) ||
        (!p.oddFeatures.empty() && p.features.empty())) {
        *why = "cannot write an EXR: " + std::to_string(p.features.size()) + " feature values and " +
               std::to_string(p.oddFeatures.size()) + " odd ones for " + std::to_string(featureValues);
        return false;
    }
    if (p.firstFrame < 1 || p.frames < 1 || p.firstFrame > INT_MAX || p.frames > INT_MAX ||
        p.firstFrame - 1 > INT_MAX - p.frames) {
        *why = "cannot write an EXR of frames " + rangeText(p.firstFrame, p.frames) + ": outside 1.." +
               std::to_string(INT_MAX);
        return false;
    }
    if (!p.ranges.empty()) {
        std::string problem = rangesProblem(p.ranges, p.firstFrame, p.frames);
        if (!problem.empty()) {
            *why = "cannot write an EXR of " + problem;
            return false;
        }
    }
    std::string version = p.version.empty() ? std::string(VITREA_VERSION) : p.version;
    const std::pair<const char*, const std::string*> texts[4] = {
        {ATTR_SHADER, &p.shader}, {ATTR_ENGINE, &p.engine}, {ATTR_ESTIMATOR, &p.estimator}, {ATTR_VERSION, &version}};
    for (const auto& text : texts) {
        if (!printableText(*text.second)) {
            *why = std::string("cannot write an EXR: ") + text.first + " must be printable text of 1 to " +
                   std::to_string(EXR_MAX_TEXT) + " characters";
            return false;
        }
    }

    bytes->clear();
    try {
        std::vector<float> linear = sceneLinearValues(p.rgb);
        Imf::Header picturePart(p.width, p.height);
        picturePart.compression() = Imf::ZIP_COMPRESSION;
        for (const char* channel : CHANNELS) picturePart.channels().insert(channel, Imf::Channel(Imf::FLOAT));
        describeFrames(&picturePart, p, version);
        labelPicture(&picturePart, p, version, true);
        DataLayers shown;
        shown.rgb = linear.data();
        MemoryOStream out(bytes);
        if (p.pictureOnly) {
            picturePart.insert(ATTR_PICTURE, Imf::StringAttribute(PICTURE_DENOISED));
            // The offset table is written when the file object goes.
            Imf::OutputFile file(out, picturePart, 0);
            file.setFrameBuffer(dataFrameBuffer(shown, p.width));
            file.writePixels(p.height);
        } else {
            Imf::Header dataPart(p.width, p.height);
            dataPart.compression() = Imf::ZIP_COMPRESSION;
            DataLayers data;
            data.rgb = const_cast<float*>(p.rgb.data());
            if (!p.odd.empty()) data.odd = const_cast<float*>(p.odd.data());
            if (!p.features.empty()) data.features = const_cast<float*>(p.features.data());
            if (!p.oddFeatures.empty()) data.oddFeatures = const_cast<float*>(p.oddFeatures.data());
            data.light = p.lightLayers;
            Imf::FrameBuffer dataBuffer = dataFrameBuffer(data, p.width);
            for (auto channel = dataBuffer.begin(); channel != dataBuffer.end(); ++channel)
                dataPart.channels().insert(channel.name(), Imf::Channel(Imf::FLOAT));
            describeFrames(&dataPart, p, version);
            labelPicture(&dataPart, p, version, false);
            picturePart.setName(EXR_PICTURE_PART);
            picturePart.setType(Imf::SCANLINEIMAGE);
            dataPart.setName(EXR_DATA_PART);
            dataPart.setType(Imf::SCANLINEIMAGE);
            const Imf::Header headers[2] = {picturePart, dataPart};
            Imf::MultiPartOutputFile file(out, headers, 2, false, 0);
            Imf::OutputPart first(file, 0);
            first.setFrameBuffer(dataFrameBuffer(shown, p.width));
            first.writePixels(p.height);
            Imf::OutputPart second(file, 1);
            second.setFrameBuffer(dataBuffer);
            second.writePixels(p.height);
        }
    } catch (const std::bad_alloc&) {
        *why = "cannot write an EXR: out of memory";
        bytes->clear();
        return false;
    } catch (const std::exception& e) {
        *why = "cannot write an EXR: " + oneLine(e.what());
        bytes->clear();
        return false;
    }
    return true;
}

std::vector<FrameRange> frameRanges(const ExrPicture& picture) {
    if (!picture.ranges.empty()) return picture.ranges;
    return {{picture.firstFrame, picture.firstFrame + picture.frames - 1}};
}

bool readExr(const char* path, ExrPicture* picture, std::string* why) {
    std::string reason;
    if (readPicture(path, picture, true, &reason)) return true;
    *why = shownName(path) + ": " + reason;
    return false;
}

bool readExrHeader(const char* path, ExrPicture* picture, std::string* why) {
    std::string reason;
    if (readPicture(path, picture, false, &reason)) return true;
    *why = shownName(path) + ": " + reason;
    return false;
}

bool allFinite(const ExrPicture& picture, std::string* why) {
    const std::pair<const std::vector<float>*, const char*> layers[4] = {{&picture.rgb, ""},
                                                                      {&picture.odd, "in the oddFrames layer "},
                                                                      {&picture.features, "in the feature layers "},
                                                                      {&picture.oddFeatures, "in the odd feature layers "}};
    for (const auto& layer : layers) {
        size_t perPixel = picture.rgb.empty() ? 3 : layer.first->size() / (picture.rgb.size() / 3);
        std::string where = firstNotFinite(*layer.first, picture.width, perPixel ? perPixel : 3);
        if (!where.empty()) {
            *why = "holds a value that is not finite " + std::string(layer.second) + where;
            return false;
        }
    }
    return true;
}

bool finiteAsWritten(const ExrPicture& picture, std::string* why) {
    if (!allFinite(picture, why)) return false;
    std::string where = firstNotFinite(sceneLinearValues(picture.rgb), picture.width, 3);
    if (where.empty()) return true;
    *why = "holds a value whose scene-linear light is not finite " + where;
    return false;
}

unsigned char displayByte(float average) {
    if (!(average > 0.0f)) return 0;  // NaN too
    if (average >= 1.0f) return 255;
    return (unsigned char)floor((double)average * 255.0 + 0.5);
}
