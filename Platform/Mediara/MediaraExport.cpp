/*
 * Re-encodes a media file to H.264 and/or AAC with FFmpeg, on a detached thread that an
 * ExportSession starts. The session's state is guarded by a mutex, while the work runs through
 * run(), which wraps the encode in a file replacement, and encodeInto(), which does the media work
 * on the descriptor it is given. For each chosen stream a Pipe holds a decoder, a filter graph and
 * an encoder, and packets are pulled through decoder, filter, encoder and muxer one at a time. At
 * the end of the input the stages are flushed in that same order before the trailer is written.
 * Settings are read on the export thread without the lock, so they must be in place before the
 * export starts.
 */
#include "Platform/Mediara/MediaraExport.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavfilter/buffersink.h>
#include <libavfilter/buffersrc.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/display.h>
#include <libavutil/opt.h>
}

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <thread>

#include "Platform/Dispatch/Dispatch.h"
#include "Platform/Files/Files.h"

namespace mediara {
namespace {

// The table is a function-local static that is never modified, so pointers into it stay valid for
// the life of the program. ExportSession relies on this when it keeps a plain pointer to its
// preset.
const std::vector<ExportPreset>& presets() {
  static const std::vector<ExportPreset> table = {
      {kPreset640x480, 640, 480, 1500000, 0, 128000, false, {kFileTypeQuickTime, kFileTypeMPEG4}},
      {kPreset1280x720, 1280, 720, 5000000, 0, 160000, false, {kFileTypeQuickTime, kFileTypeMPEG4}},
      {kPreset1920x1080, 1920, 1080, 10000000, 0, 192000, false, {kFileTypeQuickTime, kFileTypeMPEG4}},
      {kPresetHighestQuality, 0, 0, 0, 18, 256000, false, {kFileTypeQuickTime, kFileTypeMPEG4}},
      {kPresetPhotoSharingSD, 960, 540, 3500000, 0, 128000, false, {kFileTypeQuickTime, kFileTypeMPEG4}},
      {kPresetPhotoSharingHD, 1280, 720, 5000000, 0, 160000, false, {kFileTypeQuickTime, kFileTypeMPEG4}},
      {kPresetAudioOnly, 0, 0, 0, 0, 256000, true, {kFileTypeAppleM4A}},
  };
  return table;
}

// FFmpeg's free functions here take the address of a pointer and null it. The deleters pass the
// address of their own parameter, which is enough because unique_ptr drops its copy anyway.
struct InputCloser {
  void operator()(AVFormatContext* c) const { avformat_close_input(&c); }
};
// Frees the muxer context but not its pb, which belongs to a separate unique_ptr in encodeInto().
struct OutputFreer {
  void operator()(AVFormatContext* c) const { avformat_free_context(c); }
};
struct CodecFreer {
  void operator()(AVCodecContext* c) const { avcodec_free_context(&c); }
};
struct GraphFreer {
  void operator()(AVFilterGraph* g) const { avfilter_graph_free(&g); }
};
struct PacketFreer {
  void operator()(AVPacket* p) const { av_packet_free(&p); }
};
struct FrameFreer {
  void operator()(AVFrame* f) const { av_frame_free(&f); }
};
// Frees io->buffer rather than the pointer first handed to avio_alloc_context, because FFmpeg may
// have replaced that buffer in the meantime. The buffer has to go first, since avio_context_free
// does not release it.
struct IOFreer {
  void operator()(AVIOContext* io) const {
    if (!io) return;
    av_freep(&io->buffer);
    avio_context_free(&io);
  }
};

// Write callback for the custom AVIOContext; opaque points at the descriptor. It reports the full
// size or a negative AVERROR, so a short write is never shown to the muxer.
int writeToFd(void* opaque, uint8_t* data, int size) {
  const int err = plat::files::writeAll(*static_cast<int*>(opaque),
                                        std::string_view(reinterpret_cast<const char*>(data), size));
  return err == 0 ? size : AVERROR(err);
}

int64_t seekFd(void* opaque, int64_t offset, int whence) {
  const int fd = *static_cast<int*>(opaque);
  // AVSEEK_SIZE asks for the file's size, not for a move. The size is found by seeking to the end,
  // so the earlier position is put back before returning.
  if (whence == AVSEEK_SIZE) {
    const off_t here = ::lseek(fd, 0, SEEK_CUR);
    const off_t end = ::lseek(fd, 0, SEEK_END);
    ::lseek(fd, here, SEEK_SET);
    return end < 0 ? AVERROR(errno) : end;
  }
  // AVSEEK_FORCE is a flag that FFmpeg may OR into whence; lseek would not understand it, so it is
  // masked out.
  const off_t at = ::lseek(fd, offset, whence & ~AVSEEK_FORCE);
  return at < 0 ? AVERROR(errno) : at;
}

// Returns the index of the first stream of the type, or -1. Attached pictures are passed over
// because cover art in an audio file shows up as a video stream.
int firstStreamOf(const AVFormatContext* input, AVMediaType type) {
  for (unsigned i = 0; i < input->nb_streams; ++i) {
    const AVStream* st = input->streams[i];
    if (st->codecpar->codec_type == type && !(st->disposition & AV_DISPOSITION_ATTACHED_PIC)) {
      return static_cast<int>(i);
    }
  }
  return -1;
}

// The filters that turn the decoded picture upright by its display matrix.
std::string uprightFilter(const AVStream* st) {
  size_t size = 0;
  const uint8_t* data = av_stream_get_side_data(st, AV_PKT_DATA_DISPLAYMATRIX, &size);
  if (!data || size < 9 * sizeof(int32_t)) return {};
  // av_display_rotation_get gives counterclockwise degrees, so the sign is turned to get the
  // clockwise turn the picture needs. A result of -90 becomes 90, turn 1, "transpose=clock"; a
  // result of 90 becomes -90, turn -1, then 3, "transpose=cclock".
  const double degrees = -av_display_rotation_get(reinterpret_cast<const int32_t*>(data));
  long turn = std::lround(degrees / 90.0) % 4;
  if (turn < 0) turn += 4;
  // Angles more than one degree away from a quarter turn are left alone: 90.4 still counts as 90,
  // while 45 gives no filter.
  if (std::fabs(degrees - 90.0 * std::lround(degrees / 90.0)) > 1.0) return {};
  switch (turn) {
    // Each non-empty result ends in a comma so that it can be put straight in front of the next
    // filter; encodeInto() always appends a scale filter after it.
    case 1: return "transpose=clock,";
    case 2: return "hflip,vflip,";
    case 3: return "transpose=cclock,";
    default: return {};
  }
}

// One stream's path from input to output. The graph owns source and sink, and the output context
// owns out, so these three are plain pointers. Moving a Pipe leaves them valid because the objects
// they point to stay where they are on the heap.
struct Pipe {
  int inIndex = -1;
  // The unit of the timestamps on frames entering the graph: the stream's own for video,
  // 1/sample_rate for audio. It must agree with the time_base given in the source filter's
  // arguments.
  AVRational inTimeBase{0, 1};
  std::unique_ptr<AVCodecContext, CodecFreer> decoder;
  std::unique_ptr<AVCodecContext, CodecFreer> encoder;
  std::unique_ptr<AVFilterGraph, GraphFreer> graph;
  AVFilterContext* source = nullptr;
  AVFilterContext* sink = nullptr;
  AVStream* out = nullptr;
  bool isAudio = false;
};

int openDecoder(const AVStream* st, Pipe* pipe) {
  const AVCodec* codec = avcodec_find_decoder(st->codecpar->codec_id);
  if (!codec) return AVERROR_DECODER_NOT_FOUND;
  pipe->decoder.reset(avcodec_alloc_context3(codec));
  if (!pipe->decoder) return AVERROR(ENOMEM);
  int err = avcodec_parameters_to_context(pipe->decoder.get(), st->codecpar);
  if (err < 0) return err;
  // Tells the decoder the unit of the packet timestamps, which it needs whenever it has to adjust
  // them itself. It is set before the codec is opened.
  pipe->decoder->pkt_timebase = st->time_base;
  return avcodec_open2(pipe->decoder.get(), codec, nullptr);
}

// Builds source, chain and sink into one configured graph. The sink's size, time base and format
// can be read only after this has succeeded.
int makeGraph(Pipe* pipe, const char* sourceName, const std::string& sourceArgs, const char* sinkName,
              const std::string& chain) {
  pipe->graph.reset(avfilter_graph_alloc());
  if (!pipe->graph) return AVERROR(ENOMEM);
  int err = avfilter_graph_create_filter(&pipe->source, avfilter_get_by_name(sourceName), "in", sourceArgs.c_str(),
                                         nullptr, pipe->graph.get());
  if (err < 0) return err;
  err = avfilter_graph_create_filter(&pipe->sink, avfilter_get_by_name(sinkName), "out", nullptr, nullptr,
                                     pipe->graph.get());
  if (err < 0) return err;
  AVFilterInOut* outputs = avfilter_inout_alloc();
  AVFilterInOut* inputs = avfilter_inout_alloc();
  if (!outputs || !inputs) {
    avfilter_inout_free(&outputs);
    avfilter_inout_free(&inputs);
    return AVERROR(ENOMEM);
  }
  // The names are seen from outside the chain: "outputs" is the source's open output, which feeds
  // the chain's first input, and "inputs" is the sink's open input, which takes the chain's last
  // output.
  outputs->name = av_strdup("in");
  outputs->filter_ctx = pipe->source;
  inputs->name = av_strdup("out");
  inputs->filter_ctx = pipe->sink;
  err = avfilter_graph_parse_ptr(pipe->graph.get(), chain.c_str(), &inputs, &outputs, nullptr);
  // Parsing updates both lists to whatever is still unlinked, so they are freed on success and
  // failure alike.
  avfilter_inout_free(&outputs);
  avfilter_inout_free(&inputs);
  if (err < 0) return err;
  return avfilter_graph_config(pipe->graph.get(), nullptr);
}

std::string scaleFilter(const ExportPreset& preset) {
  // Without a box the size is kept but rounded down to even numbers, as 4:2:0 chroma needs: 1081
  // becomes 1080.
  if (preset.boxWidth == 0) return "scale=w='trunc(iw/2)*2':h='trunc(ih/2)*2'";
  // With a 1280 × 720 box, a 1080 × 1920 picture is portrait, so the limits swap to 720 and 1280
  // and it becomes 720 × 1280. A 1440 × 1080 picture gets limits 1280 × 720 and, keeping its
  // aspect ratio, becomes 960 × 720. A 640 × 480 picture is below both limits and keeps its size.
  const std::string bw = std::to_string(preset.boxWidth), bh = std::to_string(preset.boxHeight);
  // The box turned to the picture's orientation, and never larger than the picture.
  return "scale=w='min(iw,if(gte(iw,ih)," + bw + "," + bh + "))':h='min(ih,if(gte(iw,ih)," + bh + "," + bw +
         "))':force_original_aspect_ratio=decrease:force_divisible_by=2";
}

// Copies just these two tags, whatever the metadata filter says; a tag the source lacks is
// skipped.
void copyStreamTags(const AVStream* from, AVStream* to) {
  for (const char* key : {"creation_time", "language"}) {
    if (const AVDictionaryEntry* e = av_dict_get(from->metadata, key, nullptr, 0)) {
      av_dict_set(&to->metadata, key, e->value, 0);
    }
  }
}

}  // namespace

const ExportPreset* presetNamed(std::string_view name) {
  for (const ExportPreset& p : presets()) {
    if (name == p.name) return &p;
  }
  return nullptr;
}

// The arguments are moved into the task, so the caller need not keep them alive. An unknown preset
// or a null asset answers false through the handler, like any other mismatch.
void determineCompatibility(std::string presetName, std::shared_ptr<Asset> asset, std::string fileType,
                            std::function<void(bool)> handler) {
  dispatch::globalQueue()->async([presetName = std::move(presetName), asset = std::move(asset),
                                  fileType = std::move(fileType), handler = std::move(handler)] {
    const ExportPreset* preset = presetNamed(presetName);
    bool compatible = preset && asset;
    if (compatible) compatible = preset->audioOnly ? asset->hasAudioTrack() : asset->firstVideoTrack().has_value();
    if (compatible) {
      compatible = false;
      for (const std::string& t : preset->fileTypes) compatible = compatible || t == fileType;
    }
    handler(compatible);
  });
}

// The constructor is private, which rules out make_shared. The session must be owned by a
// shared_ptr because exportAsynchronously() calls shared_from_this().
std::shared_ptr<ExportSession> ExportSession::create(std::shared_ptr<Asset> asset, std::string presetName) {
  const ExportPreset* preset = presetNamed(presetName);
  if (!preset || !asset) return nullptr;
  std::shared_ptr<ExportSession> session(new ExportSession());
  session->fAsset = std::move(asset);
  session->fPreset = preset;
  session->fPresetName = std::move(presetName);
  return session;
}

ExportSession::Status ExportSession::status() const {
  std::lock_guard<std::mutex> lock(fMutex);
  return fStatus;
}

int ExportSession::error() const {
  std::lock_guard<std::mutex> lock(fMutex);
  return fError;
}

void ExportSession::exportAsynchronously(std::function<void()> completion) {
  {
    // Set before the thread starts, so status() already reports kExporting when this method
    // returns, unless the export has ended by then.
    std::lock_guard<std::mutex> lock(fMutex);
    fStatus = Status::kExporting;
  }
  // The thread is detached, and this reference is what keeps the session alive until the
  // completion has run.
  auto self = shared_from_this();
  std::thread([self, completion = std::move(completion)] {
    dispatch::setCurrentThreadName("mediara.export");
    const int err = self->run();
    {
      std::lock_guard<std::mutex> lock(self->fMutex);
      self->fError = err;
      self->fStatus = err == 0 ? Status::kCompleted : err == AVERROR_EXIT ? Status::kCancelled : Status::kFailed;
    }
    // Called after the result is stored and the lock released. The completion can therefore call
    // status() and error(), which take the same non-recursive mutex, without a deadlock.
    if (completion) completion();
  }).detach();
}

int ExportSession::run() {
  // Nothing here clears fCancelled, so a cancel made before the start ends the export before any
  // file is touched.
  if (fCancelled.load()) return AVERROR_EXIT;
  if (fOutput.empty()) return AVERROR(EINVAL);
  int encodeError = 0;
  const int err = plat::files::replaceFile(plat::files::At::host(fOutput), [&](int fd) {
    encodeError = encodeInto(fd);
    // replaceFile works with positive errno values, while FFmpeg also has tag-based errors that
    // are no errno. AVERROR(ENOSPC) is handed on as ENOSPC, but AVERROR_EXIT unwraps to a huge
    // number and becomes EIO.
    if (encodeError == 0) return 0;
    // Abandons the replace; the encoder's own error is what the caller sees.
    return encodeError < 0 && AVUNERROR(encodeError) > 0 && AVUNERROR(encodeError) < 4096 ? AVUNERROR(encodeError)
                                                                                           : EIO;
  });
  if (encodeError != 0) return encodeError;
  return err == 0 ? 0 : AVERROR(err);
}

int ExportSession::encodeInto(int fd) {
  // This level is global to the process, not to this export.
  av_log_set_level(AV_LOG_ERROR);
  AVFormatContext* rawInput = nullptr;
  int err = avformat_open_input(&rawInput, fAsset->hostPath().c_str(), nullptr, nullptr);
  if (err < 0) return err;
  std::unique_ptr<AVFormatContext, InputCloser> input(rawInput);
  if ((err = avformat_find_stream_info(input.get(), nullptr)) < 0) return err;

  const ExportPreset& preset = *fPreset;
  // A video preset needs a video stream but does without audio. An audio-only preset needs audio,
  // so combining it with fDropAudio ends in AVERROR_STREAM_NOT_FOUND.
  const int videoIndex = preset.audioOnly ? -1 : firstStreamOf(input.get(), AVMEDIA_TYPE_VIDEO);
  const int audioIndex = fDropAudio ? -1 : firstStreamOf(input.get(), AVMEDIA_TYPE_AUDIO);
  if (!preset.audioOnly && videoIndex < 0) return AVERROR_STREAM_NOT_FOUND;
  if (preset.audioOnly && audioIndex < 0) return AVERROR_STREAM_NOT_FOUND;

  // Any type other than the two video ones selects "ipod", FFmpeg's M4A-style muxer.
  const char* muxer = fFileType == kFileTypeQuickTime ? "mov" : fFileType == kFileTypeMPEG4 ? "mp4" : "ipod";
  // The movie box is moved ahead by reading the file back: through the descriptor, not its name.
  const std::string self = "/proc/self/fd/" + std::to_string(fd);
  AVFormatContext* rawOutput = nullptr;
  if ((err = avformat_alloc_output_context2(&rawOutput, nullptr, muxer, self.c_str())) < 0) return err;
  std::unique_ptr<AVFormatContext, OutputFreer> output(rawOutput);
  // The callbacks get this variable's address, so it must outlive io; being declared earlier, it
  // does.
  int fdCopy = fd;
  const int kBufferSize = 1 << 16;
  auto* buffer = static_cast<uint8_t*>(av_malloc(kBufferSize));
  if (!buffer) return AVERROR(ENOMEM);
  std::unique_ptr<AVIOContext, IOFreer> io(
      avio_alloc_context(buffer, kBufferSize, 1, &fdCopy, nullptr, writeToFd, seekFd));
  // Until the context exists, nothing else owns the buffer, so it is freed by hand here. After
  // that IOFreer takes care of it.
  if (!io) {
    av_free(buffer);
    return AVERROR(ENOMEM);
  }
  output->pb = io.get();
  // Marks pb as the caller's, so that libavformat does not close it.
  output->flags |= AVFMT_FLAG_CUSTOM_IO;

  std::vector<Pipe> pipes;
  if (videoIndex >= 0) {
    Pipe pipe;
    pipe.inIndex = videoIndex;
    const AVStream* st = input->streams[videoIndex];
    pipe.inTimeBase = st->time_base;
    if ((err = openDecoder(st, &pipe)) < 0) return err;
    const AVCodecContext* dec = pipe.decoder.get();
    // An unknown sample aspect ratio (numerator 0) is treated as square pixels.
    AVRational sar = dec->sample_aspect_ratio.num > 0 ? dec->sample_aspect_ratio : AVRational{1, 1};
    const std::string args = "video_size=" + std::to_string(dec->width) + "x" + std::to_string(dec->height) +
                             ":pix_fmt=" + std::to_string(dec->pix_fmt) + ":time_base=" +
                             std::to_string(st->time_base.num) + "/" + std::to_string(st->time_base.den) +
                             ":pixel_aspect=" + std::to_string(sar.num) + "/" + std::to_string(sar.den);
    // The order matters: the picture is turned first, so the caller's filter and the box scaling
    // both see it upright and with square pixels.
    std::string chain = uprightFilter(st);
    // The sar in the expression is the ratio at this point of the chain, after any turn. A 720 ×
    // 576 picture at 16:15 becomes 768 × 576; turned by 90° it arrives as 576 × 720 at 15:16 and
    // becomes 540 × 720.
    if (sar.num != sar.den) chain += "scale=w='trunc(iw*sar)':h=ih,setsar=1,";
    if (!fVideoFilter.empty()) chain += fVideoFilter + ",";
    chain += scaleFilter(preset) + ",format=yuv420p";
    if ((err = makeGraph(&pipe, "buffer", args, "buffersink", chain)) < 0) return err;

    const AVCodec* codec = avcodec_find_encoder_by_name("libx264");
    if (!codec) return AVERROR_ENCODER_NOT_FOUND;
    pipe.encoder.reset(avcodec_alloc_context3(codec));
    if (!pipe.encoder) return AVERROR(ENOMEM);
    AVCodecContext* enc = pipe.encoder.get();
    // The size and time base come from the configured sink, so for video the graph has to be built
    // before the encoder is opened.
    enc->width = av_buffersink_get_w(pipe.sink);
    enc->height = av_buffersink_get_h(pipe.sink);
    enc->pix_fmt = AV_PIX_FMT_YUV420P;
    enc->sample_aspect_ratio = AVRational{1, 1};
    enc->time_base = av_buffersink_get_time_base(pipe.sink);
    enc->framerate = av_guess_frame_rate(input.get(), input->streams[videoIndex], nullptr);
    if (preset.videoBitrate > 0) enc->bit_rate = preset.videoBitrate;
    // Some containers keep codec headers in the file header instead of in the packets. The flag
    // has to be set before avcodec_open2, which then produces the extradata.
    if (output->oformat->flags & AVFMT_GLOBALHEADER) enc->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    AVDictionary* options = nullptr;
    av_dict_set(&options, "profile", "high", 0);
    av_dict_set(&options, "preset", "fast", 0);
    // One rate control is used per preset: Preset1280x720 sets bit_rate to 5000000 above, while
    // PresetHighestQuality has bitrate 0 and gets crf 18.
    if (preset.videoBitrate == 0) av_dict_set(&options, "crf", std::to_string(preset.videoCRF).c_str(), 0);
    err = avcodec_open2(enc, codec, &options);
    av_dict_free(&options);
    if (err < 0) return err;
    pipes.push_back(std::move(pipe));
  }
  if (audioIndex >= 0) {
    Pipe pipe;
    pipe.isAudio = true;
    pipe.inIndex = audioIndex;
    const AVStream* st = input->streams[audioIndex];
    if ((err = openDecoder(st, &pipe)) < 0) return err;
    const AVCodecContext* dec = pipe.decoder.get();
    const AVCodec* codec = avcodec_find_encoder_by_name("aac");
    if (!codec) return AVERROR_ENCODER_NOT_FOUND;
    pipe.encoder.reset(avcodec_alloc_context3(codec));
    if (!pipe.encoder) return AVERROR(ENOMEM);
    AVCodecContext* enc = pipe.encoder.get();
    enc->sample_rate = dec->sample_rate;
    // Clamps the channel count to 1 or 2: 6 channels become 2, and 1 stays 1. The aformat filter
    // below does the mixing down.
    av_channel_layout_default(&enc->ch_layout, std::min(2, std::max(1, dec->ch_layout.nb_channels)));
    enc->sample_fmt = AV_SAMPLE_FMT_FLTP;
    enc->bit_rate = preset.audioBitrate;
    enc->time_base = AVRational{1, dec->sample_rate};
    if (output->oformat->flags & AVFMT_GLOBALHEADER) enc->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    // For audio the encoder is opened before the graph, the reverse of video, because the graph
    // needs its channel layout and the sink its frame size.
    if ((err = avcodec_open2(enc, codec, nullptr)) < 0) return err;
    pipe.inTimeBase = AVRational{1, dec->sample_rate};

    AVChannelLayout inLayout{};
    // A stream may give a channel count without saying which speakers they are. The default layout
    // for that count is used then, so that the source filter gets a definite one.
    if (dec->ch_layout.order == AV_CHANNEL_ORDER_UNSPEC) {
      av_channel_layout_default(&inLayout, dec->ch_layout.nb_channels);
    } else {
      av_channel_layout_copy(&inLayout, &dec->ch_layout);
    }
    char layoutText[128] = {};
    av_channel_layout_describe(&inLayout, layoutText, sizeof(layoutText));
    av_channel_layout_uninit(&inLayout);
    char outLayoutText[128] = {};
    av_channel_layout_describe(&enc->ch_layout, outLayoutText, sizeof(outLayoutText));
    const std::string rate = std::to_string(dec->sample_rate);
    const std::string args = "time_base=1/" + rate + ":sample_rate=" + rate + ":sample_fmt=" +
                             av_get_sample_fmt_name(dec->sample_fmt) + ":channel_layout=" + layoutText;
    const std::string chain = "aformat=sample_fmts=fltp:sample_rates=" + rate + ":channel_layouts=" + outLayoutText;
    if ((err = makeGraph(&pipe, "abuffer", args, "abuffersink", chain)) < 0) return err;
    // AAC takes frames of a fixed number of samples, whatever size the decoder delivers. The sink
    // regroups the samples, and a shorter last frame comes out at the flush.
    if (enc->frame_size > 0) av_buffersink_set_frame_size(pipe.sink, enc->frame_size);
    pipes.push_back(std::move(pipe));
  }

  // Runs after the encoders are open, so that their extradata is copied into the stream
  // parameters. Streams are added in the order of pipes, video before audio.
  for (Pipe& pipe : pipes) {
    pipe.out = avformat_new_stream(output.get(), nullptr);
    if (!pipe.out) return AVERROR(ENOMEM);
    if ((err = avcodec_parameters_from_context(pipe.out->codecpar, pipe.encoder.get())) < 0) return err;
    pipe.out->time_base = pipe.encoder->time_base;
    copyStreamTags(input->streams[pipe.inIndex], pipe.out);
  }
  if (fFilter.forSharing) {
    if (const AVDictionaryEntry* e = av_dict_get(input->metadata, "creation_time", nullptr, 0)) {
      av_dict_set(&output->metadata, "creation_time", e->value, 0);
    }
  } else {
    av_dict_copy(&output->metadata, input->metadata, 0);
  }
  AVDictionary* muxOptions = nullptr;
  // With faststart the index is moved to the front when the trailer is written, which is when the
  // file is read back.
  if (fFastStart) av_dict_set(&muxOptions, "movflags", "+faststart", 0);
  err = avformat_write_header(output.get(), &muxOptions);
  // Frees the options the muxer did not consume, on success and failure alike.
  av_dict_free(&muxOptions);
  if (err < 0) return err;

  std::unique_ptr<AVPacket, PacketFreer> packet(av_packet_alloc());
  std::unique_ptr<AVPacket, PacketFreer> encoded(av_packet_alloc());
  std::unique_ptr<AVFrame, FrameFreer> frame(av_frame_alloc());
  std::unique_ptr<AVFrame, FrameFreer> filtered(av_frame_alloc());
  if (!packet || !encoded || !frame || !filtered) return AVERROR(ENOMEM);

  // Writes out each packet the encoder has ready. EAGAIN (needs more frames) and EOF (fully
  // flushed) are the normal ends and count as success; the other two drains follow the same rule.
  auto drainEncoder = [&](Pipe& pipe) -> int {
    for (;;) {
      int e = avcodec_receive_packet(pipe.encoder.get(), encoded.get());
      if (e == AVERROR(EAGAIN) || e == AVERROR_EOF) return 0;
      if (e < 0) return e;
      encoded->stream_index = pipe.out->index;
      // avformat_write_header may have replaced the stream's time base with the muxer's own, so
      // timestamps are converted from the encoder's unit here.
      av_packet_rescale_ts(encoded.get(), pipe.encoder->time_base, pipe.out->time_base);
      // Takes over the packet's reference and leaves it blank, so encoded can be reused without an
      // unref. It also orders the packets of both streams by decoding time.
      if ((e = av_interleaved_write_frame(output.get(), encoded.get())) < 0) return e;
    }
  };
  auto drainFilter = [&](Pipe& pipe) -> int {
    for (;;) {
      int e = av_buffersink_get_frame(pipe.sink, filtered.get());
      if (e == AVERROR(EAGAIN) || e == AVERROR_EOF) return 0;
      if (e < 0) return e;
      // Clears the picture type left from the source; otherwise the encoder would take it as a
      // request for the same frame type.
      filtered->pict_type = AV_PICTURE_TYPE_NONE;
      e = avcodec_send_frame(pipe.encoder.get(), filtered.get());
      av_frame_unref(filtered.get());
      if (e < 0) return e;
      if ((e = drainEncoder(pipe)) < 0) return e;
    }
  };
  // A negative duration means up to the end of the file. The range is half-open: a frame exactly
  // at end is dropped.
  const int64_t end = fDuration >= 0 ? fStart + fDuration : INT64_MAX;
  auto drainDecoder = [&](Pipe& pipe) -> int {
    for (;;) {
      int e = avcodec_receive_frame(pipe.decoder.get(), frame.get());
      if (e == AVERROR(EAGAIN) || e == AVERROR_EOF) return 0;
      if (e < 0) return e;
      int64_t pts = frame->best_effort_timestamp;
      const AVRational streamBase = input->streams[pipe.inIndex]->time_base;
      // Counted from the container's start, which need not be 0 (a transport stream's is not).
      const int64_t origin = input->start_time == AV_NOPTS_VALUE ? 0 : input->start_time;
      // Example: with start_time 1400000 and fStart 2000000, a 90 kHz pts of 306000 is 3400000 µs,
      // so at is 2000000 and the frame is kept. Its new pts is 306000 minus 3400000 µs in the same
      // unit, also 306000, which gives 0. A frame without a timestamp counts as being at 0 and
      // keeps no pts.
      const int64_t at =
          pts == AV_NOPTS_VALUE ? 0 : av_rescale_q(pts, streamBase, AVRational{1, AV_TIME_BASE}) - origin;
      if (at < fStart || at >= end) {
        av_frame_unref(frame.get());
        continue;
      }
      // The output starts at 0.
      frame->pts = pts == AV_NOPTS_VALUE ? AV_NOPTS_VALUE
                                         : av_rescale_q(pts, streamBase, pipe.inTimeBase) -
                                               av_rescale_q(origin + fStart, AVRational{1, AV_TIME_BASE}, pipe.inTimeBase);
      e = av_buffersrc_add_frame_flags(pipe.source, frame.get(), 0);
      av_frame_unref(frame.get());
      if (e < 0) return e;
      if ((e = drainFilter(pipe)) < 0) return e;
    }
  };

  // Each packet is taken through all stages before the next is read, so the decoder has room again
  // for every send. Cancelling takes effect between packets.
  for (;;) {
    if (fCancelled.load()) return AVERROR_EXIT;
    err = av_read_frame(input.get(), packet.get());
    if (err == AVERROR_EOF) break;
    if (err < 0) return err;
    for (Pipe& pipe : pipes) {
      if (packet->stream_index != pipe.inIndex) continue;
      err = avcodec_send_packet(pipe.decoder.get(), packet.get());
      // A packet the decoder rejects as invalid data does not end the export; any other send error
      // does.
      if (err < 0 && err != AVERROR_INVALIDDATA) {
        av_packet_unref(packet.get());
        return err;
      }
      if ((err = drainDecoder(pipe)) < 0) {
        av_packet_unref(packet.get());
        return err;
      }
    }
    av_packet_unref(packet.get());
  }
  for (Pipe& pipe : pipes) {
    if (fCancelled.load()) return AVERROR_EXIT;
    // The null packet starts the flush, releasing frames the decoder still holds. Each stage is
    // told of the end only after the one before it is drained, because an encoder that has been
    // sent its null frame accepts no more frames.
    avcodec_send_packet(pipe.decoder.get(), nullptr);
    if ((err = drainDecoder(pipe)) < 0) return err;
    if ((err = av_buffersrc_add_frame_flags(pipe.source, nullptr, 0)) < 0) return err;
    if ((err = drainFilter(pipe)) < 0) return err;
    avcodec_send_frame(pipe.encoder.get(), nullptr);
    if ((err = drainEncoder(pipe)) < 0) return err;
  }
  // Writes out the packets still queued for interleaving and completes the file. The early returns
  // above skip it, and their non-zero result makes run() abandon the output.
  if ((err = av_write_trailer(output.get())) < 0) return err;
  avio_flush(io.get());
  // Write failures inside the buffered context are remembered in io->error, so after the flush
  // this catches ones that no earlier call returned.
  return io->error < 0 ? io->error : 0;
}

}  // namespace mediara
