/*
 * Encodes rendered frames into an H.264 MP4 or VP9 WebM written through a caller's FILE, behind
 * the MovieWriter interface that open_video returns. The constructor sets up the muxer, encoder,
 * scaler and frame once; each add() converts one rendering to 4:2:0, encodes it and drains
 * whatever packets are ready into the muxer, and finish() flushes the encoder and writes the
 * trailer. The calls must come in that order: construction, any number of add(), then one
 * finish(). Every FFmpeg failure becomes a HostError prefixed "video: ".
 */
#include "output/movie.h"

#include "output/pixels.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/opt.h>
#include <libswscale/swscale.h>
}

#include <vector>

namespace texhost {

namespace {

std::string av_text(int error)
{
    // The buffer starts zeroed, so it is a terminated string whatever av_strerror writes.
    char buffer[AV_ERROR_MAX_STRING_SIZE] = {0};
    av_strerror(error, buffer, sizeof buffer);
    return buffer;
}

int write_packet(void *file, uint8_t *data, int size)
{
    // A short write is reported as AVERROR(EIO); avio records it in its error field, which
    // finish() checks after flushing.
    return std::fwrite(data, 1, size, static_cast<FILE *>(file)) == (size_t)size ? size : AVERROR(EIO);
}

int64_t seek_file(void *file, int64_t offset, int whence)
{
    FILE *f = static_cast<FILE *>(file);
    // AVSEEK_SIZE asks for the file's length: it is found by seeking to the end and the old
    // position is then restored.
    if (whence == AVSEEK_SIZE) {
        const off_t at = ftello(f);
        fseeko(f, 0, SEEK_END);
        const off_t size = ftello(f);
        fseeko(f, at, SEEK_SET);
        return size;
    }
    // AVSEEK_FORCE is a flag rather than a whence value, so it is masked off before fseeko. The
    // new position is returned, or -1 on failure.
    return fseeko(f, offset, whence & ~AVSEEK_FORCE) == 0 ? ftello(f) : -1;
}

// H.264 in MP4 or VP9 in WebM, 4:2:0, one encoder thread and bit-exact
// flags so that one recipe gives the same bytes on every run.
class VideoWriter : public MovieWriter {
public:
    VideoWriter(FILE *file, const OutputSpec &spec, int width, int height, double fps,
                const std::string &recipe)
        : width_(width), height_(height), normal_(spec.kind == OutputKind::normal)
    {
        // A constructor that throws runs no destructor, so whatever open() allocated before
        // failing is released here.
        try {
            open(file, spec, fps, recipe);
        } catch (...) {
            release();
            throw;
        }
    }
    ~VideoWriter() override { release(); }

    void open(FILE *file, const OutputSpec &spec, double fps, const std::string &recipe)
    {
        const int width = width_, height = height_;
        av_log_set_level(AV_LOG_ERROR); // encoders announce themselves otherwise
        const bool mp4 = spec.file_format() == FileFormat::mp4;
        const char *name = mp4 ? "MP4" : "WebM";
        // 4:2:0 halves the chroma planes in both directions, so odd sides are refused; 513x512,
        // for example, throws.
        if (width % 2 || height % 2)
            throw HostError(std::string(name) + " frames need an even width and height, not " +
                            std::to_string(width) + "x" + std::to_string(height));
        check(avformat_alloc_output_context2(&format_, nullptr, mp4 ? "mp4" : "webm", nullptr));
        const AVCodec *codec = avcodec_find_encoder(mp4 ? AV_CODEC_ID_H264 : AV_CODEC_ID_VP9);
        if (!codec)
            throw HostError(std::string(name) + ": this FFmpeg has no " + (mp4 ? "H.264" : "VP9") +
                            " encoder");
        stream_ = avformat_new_stream(format_, nullptr);
        codec_ = avcodec_alloc_context3(codec);
        if (!stream_ || !codec_)
            throw std::bad_alloc();
        codec_->width = width;
        codec_->height = height;
        // The frame rate becomes a rational and the codec's time base its inverse, so one tick is
        // one frame: 30 fps gives 30/1 and 1/30, and add() steps pts by 1.
        codec_->framerate = av_d2q(fps, 100000);
        codec_->time_base = av_inv_q(codec_->framerate);
        codec_->pix_fmt = AV_PIX_FMT_YUV420P;
        // A keyframe comes at least every 24 frames.
        codec_->gop_size = 24;
        codec_->thread_count = 1;
        codec_->flags |= AV_CODEC_FLAG_BITEXACT;
        // Containers such as MP4 want the codec headers once in the stream's extradata rather than
        // in each keyframe.
        if (format_->oformat->flags & AVFMT_GLOBALHEADER)
            codec_->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
        // CRF 18 for H.264, 24 for VP9; for VP9 a zero bit rate with a CRF selects constant
        // quality.
        av_opt_set(codec_->priv_data, "crf", mp4 ? "18" : "24", 0);
        if (!mp4)
            codec_->bit_rate = 0; // constant quality
        check(avcodec_open2(codec_, codec, nullptr));
        // Copied after avcodec_open2 so the stream's parameters include the extradata the opened
        // encoder produced.
        check(avcodec_parameters_from_context(stream_->codecpar, codec_));
        // The muxer may replace this time base in avformat_write_header; drain() rescales every
        // packet from the codec's time base to the stream's.
        stream_->time_base = codec_->time_base;

        const int size = 1 << 16;
        // The buffer comes from av_malloc because release() frees it with av_freep through
        // pb->buffer, which may by then point to a buffer avio reallocated. The 1 passed next
        // makes the context writable.
        uint8_t *buffer = static_cast<uint8_t *>(av_malloc(size));
        format_->pb = avio_alloc_context(buffer, size, 1, file, nullptr, write_packet, seek_file);
        if (!format_->pb)
            throw std::bad_alloc();
        // With custom I/O flagged, freeing the format context leaves pb alone, so release() frees
        // it explicitly; the bit-exact flag keeps encoder version strings out of the file.
        format_->flags |= AVFMT_FLAG_CUSTOM_IO | AVFMT_FLAG_BITEXACT;
        // The recipe text is stored in the container's comment metadata.
        av_dict_set(&format_->metadata, "comment", recipe.c_str(), 0);
        check(avformat_write_header(format_, nullptr));

        // Same size in and out: only the pixel format changes, from RGB24 for normal maps or GRAY8
        // otherwise, to YUV420P.
        scale_ = sws_getContext(width, height, normal_ ? AV_PIX_FMT_RGB24 : AV_PIX_FMT_GRAY8, width,
                                height, AV_PIX_FMT_YUV420P, SWS_BICUBIC | SWS_ACCURATE_RND,
                                nullptr, nullptr, nullptr);
        frame_ = av_frame_alloc();
        packet_ = av_packet_alloc();
        if (!scale_ || !frame_ || !packet_)
            throw std::bad_alloc();
        frame_->format = AV_PIX_FMT_YUV420P;
        frame_->width = width;
        frame_->height = height;
        check(av_frame_get_buffer(frame_, 0));
    }
    void release()
    {
        // Each free call accepts null members, so this serves a half-finished open() as well as
        // the destructor. The avio buffer and context go before the format context that points to
        // them.
        av_frame_free(&frame_);
        av_packet_free(&packet_);
        sws_freeContext(scale_);
        avcodec_free_context(&codec_);
        if (format_) {
            if (format_->pb) {
                av_freep(&format_->pb->buffer);
                avio_context_free(&format_->pb);
            }
            avformat_free_context(format_);
        }
    }

    void add(const Rendering &frame) override
    {
        std::vector<uint8_t> pixels = normal_ ? normal_map_pixels(frame) : gray8_pixels(frame);
        const uint8_t *planes[1] = {pixels.data()};
        // The pixels are tightly packed rows: three bytes per pixel for normal maps, one
        // otherwise.
        const int strides[1] = {width_ * (normal_ ? 3 : 1)};
        // The encoder may still hold a reference to the previous frame's buffer; this gives the
        // frame a buffer of its own before the scaler overwrites it.
        check(av_frame_make_writable(frame_));
        sws_scale(scale_, planes, strides, 0, height_, frame_->data, frame_->linesize);
        frame_->pts = next_pts_++;
        check(avcodec_send_frame(codec_, frame_));
        drain();
    }
    void finish() override
    {
        // A null frame puts the encoder into draining, so drain() then collects every delayed
        // packet until AVERROR_EOF.
        check(avcodec_send_frame(codec_, nullptr));
        drain();
        check(av_write_trailer(format_));
        avio_flush(format_->pb);
        // Write errors from write_packet surface only through the avio context's error field,
        // checked after the flush.
        if (format_->pb->error < 0)
            check(format_->pb->error);
    }

private:
    void check(int result)
    {
        if (result < 0)
            throw HostError("video: " + av_text(result));
    }
    void drain()
    {
        for (;;) {
            int r = avcodec_receive_packet(codec_, packet_);
            // EAGAIN means the encoder needs more input before it gives another packet; EOF comes
            // only after the flush in finish().
            if (r == AVERROR(EAGAIN) || r == AVERROR_EOF)
                return;
            check(r);
            av_packet_rescale_ts(packet_, codec_->time_base, stream_->time_base);
            packet_->stream_index = stream_->index;
            check(av_interleaved_write_frame(format_, packet_));
        }
    }

    int width_, height_;
    bool normal_;
    AVFormatContext *format_ = nullptr;
    AVStream *stream_ = nullptr;
    AVCodecContext *codec_ = nullptr;
    SwsContext *scale_ = nullptr;
    AVFrame *frame_ = nullptr;
    AVPacket *packet_ = nullptr;
    int64_t next_pts_ = 0;
};

} // namespace

std::unique_ptr<MovieWriter> open_video(FILE *file, const OutputSpec &spec, int width, int height,
                                        double fps, const std::string &recipe)
{
    return std::make_unique<VideoWriter>(file, spec, width, height, fps, recipe);
}

} // namespace texhost
