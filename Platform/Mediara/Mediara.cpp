#include "Platform/Mediara/Mediara.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/display.h>
#include <libavutil/imgutils.h>
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>

namespace mediara {
namespace {

void quietLibraries() {
  static std::once_flag once;
  std::call_once(once, [] { av_log_set_level(AV_LOG_ERROR); });
}

struct InputCloser {
  void operator()(AVFormatContext* c) const { avformat_close_input(&c); }
};
using Input = std::unique_ptr<AVFormatContext, InputCloser>;

struct CodecFreer {
  void operator()(AVCodecContext* c) const { avcodec_free_context(&c); }
};
struct PacketFreer {
  void operator()(AVPacket* p) const { av_packet_free(&p); }
};
struct FrameFreer {
  void operator()(AVFrame* f) const { av_frame_free(&f); }
};
struct ScaleFreer {
  void operator()(SwsContext* s) const { sws_freeContext(s); }
};

int openInput(const std::string& hostPath, Input* out) {
  quietLibraries();
  AVFormatContext* raw = nullptr;
  int err = avformat_open_input(&raw, hostPath.c_str(), nullptr, nullptr);
  if (err < 0) return err;
  Input input(raw);
  err = avformat_find_stream_info(input.get(), nullptr);
  if (err < 0) return err;
  *out = std::move(input);
  return 0;
}

// The first video stream that is a moving picture (not an attached cover), or -1.
int firstVideoStream(const AVFormatContext* input) {
  for (unsigned i = 0; i < input->nb_streams; ++i) {
    const AVStream* st = input->streams[i];
    if (st->codecpar->codec_type == AVMEDIA_TYPE_VIDEO && !(st->disposition & AV_DISPOSITION_ATTACHED_PIC)) {
      return static_cast<int>(i);
    }
  }
  return -1;
}

Transform transformOf(const AVStream* st) {
  size_t size = 0;
  const uint8_t* data = av_stream_get_side_data(st, AV_PKT_DATA_DISPLAYMATRIX, &size);
  if (!data || size < 9 * sizeof(int32_t)) return {};
  int32_t m[9];
  std::memcpy(m, data, sizeof(m));
  return Transform{m[0] / 65536.0, m[1] / 65536.0, m[3] / 65536.0, m[4] / 65536.0, m[6] / 65536.0, m[7] / 65536.0};
}

double sampleAspect(const AVStream* st) {
  const AVRational sar = st->codecpar->sample_aspect_ratio;
  return sar.num > 0 && sar.den > 0 ? av_q2d(sar) : 1.0;
}

// A transform's pixel mapping when it is a multiple of 90° or a flip: each coefficient -1, 0 or 1.
struct PixelMap {
  int a = 1, b = 0, c = 0, d = 1;
  bool swaps() const { return a == 0; }
};

PixelMap pixelMapOf(const Transform& t) {
  auto unit = [](double v, int* out) {
    const long r = std::lround(v);
    if (std::fabs(v - static_cast<double>(r)) > 1e-3 || r < -1 || r > 1) return false;
    *out = static_cast<int>(r);
    return true;
  };
  PixelMap m;
  if (!unit(t.a, &m.a) || !unit(t.b, &m.b) || !unit(t.c, &m.c) || !unit(t.d, &m.d)) return {};
  const bool straight = m.a != 0 && m.d != 0 && m.b == 0 && m.c == 0;
  const bool turned = m.a == 0 && m.d == 0 && m.b != 0 && m.c != 0;
  return straight || turned ? m : PixelMap{};
}

int colorspaceOf(const AVFrame* frame) {
  switch (frame->colorspace) {
    case AVCOL_SPC_BT709: return SWS_CS_ITU709;
    case AVCOL_SPC_FCC: return SWS_CS_FCC;
    case AVCOL_SPC_BT470BG:
    case AVCOL_SPC_SMPTE170M: return SWS_CS_ITU601;
    case AVCOL_SPC_SMPTE240M: return SWS_CS_SMPTE240M;
    case AVCOL_SPC_BT2020_NCL:
    case AVCOL_SPC_BT2020_CL: return SWS_CS_BT2020;
    default: return frame->height >= 720 ? SWS_CS_ITU709 : SWS_CS_ITU601;
  }
}

bool fullRange(const AVFrame* frame) {
  if (frame->color_range == AVCOL_RANGE_JPEG) return true;
  switch (frame->format) {
    case AV_PIX_FMT_YUVJ420P:
    case AV_PIX_FMT_YUVJ422P:
    case AV_PIX_FMT_YUVJ444P:
    case AV_PIX_FMT_YUVJ440P: return true;
    default: return false;
  }
}

int decodeFirstFrame(AVFormatContext* input, int index, std::unique_ptr<AVFrame, FrameFreer>* out) {
  const AVStream* st = input->streams[index];
  const AVCodec* codec = avcodec_find_decoder(st->codecpar->codec_id);
  if (!codec) return AVERROR_DECODER_NOT_FOUND;
  std::unique_ptr<AVCodecContext, CodecFreer> decoder(avcodec_alloc_context3(codec));
  if (!decoder) return AVERROR(ENOMEM);
  int err = avcodec_parameters_to_context(decoder.get(), st->codecpar);
  if (err < 0) return err;
  if ((err = avcodec_open2(decoder.get(), codec, nullptr)) < 0) return err;
  std::unique_ptr<AVPacket, PacketFreer> packet(av_packet_alloc());
  std::unique_ptr<AVFrame, FrameFreer> frame(av_frame_alloc());
  if (!packet || !frame) return AVERROR(ENOMEM);
  bool draining = false;
  for (;;) {
    err = avcodec_receive_frame(decoder.get(), frame.get());
    if (err == 0) {
      *out = std::move(frame);
      return 0;
    }
    if (err != AVERROR(EAGAIN)) return err;  // AVERROR_EOF: the stream held no frame
    if (draining) return AVERROR_EOF;
    err = av_read_frame(input, packet.get());
    if (err == AVERROR_EOF) {
      draining = true;
      avcodec_send_packet(decoder.get(), nullptr);
      continue;
    }
    if (err < 0) return err;
    if (packet->stream_index == index) {
      err = avcodec_send_packet(decoder.get(), packet.get());
      av_packet_unref(packet.get());
      // A damaged packet is skipped; the next one may decode.
      if (err < 0 && err != AVERROR(EAGAIN) && err != AVERROR_INVALIDDATA) return err;
    } else {
      av_packet_unref(packet.get());
    }
  }
}

}  // namespace

std::shared_ptr<Asset> Asset::create(const std::string& hostPath) {
  Input input;
  if (hostPath.empty() || openInput(hostPath, &input) != 0) return nullptr;
  std::shared_ptr<Asset> asset(new Asset());
  asset->fHostPath = hostPath;
  if (input->duration != AV_NOPTS_VALUE && input->duration >= 0) {
    asset->fDurationValid = true;
    asset->fDuration = input->duration;
  }
  const int video = firstVideoStream(input.get());
  if (video >= 0) {
    const AVStream* st = input->streams[video];
    VideoTrack track;
    track.naturalWidth = st->codecpar->width * sampleAspect(st);
    track.naturalHeight = st->codecpar->height;
    track.preferredTransform = transformOf(st);
    asset->fVideo = track;
  }
  for (unsigned i = 0; i < input->nb_streams; ++i) {
    if (input->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_AUDIO) asset->fHasAudio = true;
  }
  return asset;
}

std::string Asset::description() const {
  return "<asset " + fHostPath + (fDurationValid ? " of " + std::to_string(fDuration) + " us" : " of no duration") +
         (fVideo ? ", video" : "") + (fHasAudio ? ", audio" : "") + ">";
}

int copyFirstFrame(const Asset& asset, double maxWidth, double maxHeight, RGBImage* out) {
  Input input;
  int err = openInput(asset.hostPath(), &input);
  if (err < 0) return err;
  const int index = firstVideoStream(input.get());
  if (index < 0) return AVERROR_STREAM_NOT_FOUND;
  const AVStream* st = input->streams[index];
  std::unique_ptr<AVFrame, FrameFreer> frame;
  if ((err = decodeFirstFrame(input.get(), index, &frame)) < 0) return err;
  if (frame->width < 1 || frame->height < 1) return AVERROR_INVALIDDATA;

  const PixelMap map = pixelMapOf(transformOf(st));
  const double naturalWidth = frame->width * sampleAspect(st);
  const double naturalHeight = frame->height;
  const double displayWidth = map.swaps() ? naturalHeight : naturalWidth;
  const double displayHeight = map.swaps() ? naturalWidth : naturalHeight;
  // A side of 0 (or less) sets no limit on that side, as a generator's zero maximum size does.
  double scale = 1.0;
  if (maxWidth > 0) scale = std::min(scale, maxWidth / displayWidth);
  if (maxHeight > 0) scale = std::min(scale, maxHeight / displayHeight);
  const int outWidth = std::max(1, static_cast<int>(std::lround(displayWidth * scale)));
  const int outHeight = std::max(1, static_cast<int>(std::lround(displayHeight * scale)));
  // Scaled in the decoded orientation, then turned.
  const int scaledWidth = map.swaps() ? outHeight : outWidth;
  const int scaledHeight = map.swaps() ? outWidth : outHeight;

  std::unique_ptr<SwsContext, ScaleFreer> scaler(sws_getContext(
      frame->width, frame->height, static_cast<AVPixelFormat>(frame->format), scaledWidth, scaledHeight,
      AV_PIX_FMT_RGB24, SWS_BICUBIC | SWS_ACCURATE_RND | SWS_FULL_CHR_H_INT, nullptr, nullptr, nullptr));
  if (!scaler) return AVERROR(EINVAL);
  // No tone mapping: each matrix (BT.2020 included) converts straight to RGB.
  sws_setColorspaceDetails(scaler.get(), sws_getCoefficients(colorspaceOf(frame.get())), fullRange(frame.get()) ? 1 : 0,
                           sws_getCoefficients(SWS_CS_DEFAULT), 1, 0, 1 << 16, 1 << 16);
  const size_t stride = static_cast<size_t>(scaledWidth) * 3;
  std::string scaled(stride * static_cast<size_t>(scaledHeight), '\0');
  uint8_t* planes[4] = {reinterpret_cast<uint8_t*>(scaled.data()), nullptr, nullptr, nullptr};
  int strides[4] = {static_cast<int>(stride), 0, 0, 0};
  if (sws_scale(scaler.get(), frame->data, frame->linesize, 0, frame->height, planes, strides) != scaledHeight) {
    return AVERROR(EINVAL);
  }

  out->width = outWidth;
  out->height = outHeight;
  if (map.a == 1 && map.d == 1) {
    out->pixels = std::move(scaled);
    return 0;
  }
  out->pixels.assign(static_cast<size_t>(outWidth) * static_cast<size_t>(outHeight) * 3, '\0');
  const int offX = (map.a < 0 ? scaledWidth - 1 : 0) + (map.c < 0 ? scaledHeight - 1 : 0);
  const int offY = (map.b < 0 ? scaledWidth - 1 : 0) + (map.d < 0 ? scaledHeight - 1 : 0);
  for (int y = 0; y < scaledHeight; ++y) {
    for (int x = 0; x < scaledWidth; ++x) {
      const int dx = x * map.a + y * map.c + offX;
      const int dy = x * map.b + y * map.d + offY;
      std::memcpy(&out->pixels[(static_cast<size_t>(dy) * outWidth + dx) * 3], &scaled[y * stride + x * 3], 3);
    }
  }
  return 0;
}

std::string errorText(int averror) {
  char text[AV_ERROR_MAX_STRING_SIZE] = {};
  av_strerror(averror, text, sizeof(text));
  return text;
}

}  // namespace mediara
