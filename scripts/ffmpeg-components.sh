# What the FFmpegs the project builds itself hold: the page's (in
# WebAssembly, scripts/ffmpeg-wasm.sh), ztmconvert.exe's for Windows
# (scripts/build-windows.sh) and the FFmpeg 7 that ztmconvert is tested
# against (scripts/ffmpeg7.sh). Each is configured with --disable-everything
# and then these, so that it builds only what the programs use. Debian's own
# FFmpeg, which the Linux builds link, has them all.
# tests/scripts/ffmpegComponentsTest.py checks that every container and
# codec the docs promise is here.
# shellcheck disable=SC2034 # read by the scripts that source this

# What ztmconvert and the page both read: the containers and codecs of the
# files people keep. The image pipes read a PNG or JPEG still by its bytes
# (the page has no file names); WAV is there to say that a sound file has no
# picture. Configure adds the bitstream filters that a decoder or muxer
# here needs.
FFMPEG_READ_DEMUXERS=mov,matroska,avi,mpegts,mpegps,mpegvideo,m4v,h264,hevc,flv,asf,ogg,gif,apng,mjpeg,ivf,dv,yuv4mpegpipe,mxf,nut,wav,image_png_pipe,image_jpeg_pipe
FFMPEG_READ_PARSERS=h264,hevc,mpeg4video,mpegvideo,vp8,vp9,av1,mjpeg,png,gif,h263,vc1
FFMPEG_READ_DECODERS=h264,hevc,vp8,vp9,mpeg1video,mpeg2video,mpeg4,msmpeg4v1,msmpeg4v2,msmpeg4v3,wmv1,wmv2,wmv3,vc1,h263,h263p,h263i,flv,svq1,svq3,theora,vp3,vp6,vp6f,vp6a,cinepak,mjpeg,gif,png,apng,rawvideo,wrapped_avframe,dvvideo,msvideo1,indeo3,indeo5,qtrle,prores,ffv1,dnxhd
# The conversion's filters (eq is GPL-only; buffer and buffersink, the
# graph's ends, are always built).
FFMPEG_READ_FILTERS=null,trim,transpose,hflip,vflip,scale,setsar,crop,format,pad,eq

# What ztmconvert reads besides, from files by their names (the file and
# pipe protocols; the page reads through the converter's own I/O): concat lists,
# image files and sequences (image2), raw frames, the lossless capture
# codecs and stills of the Linux build; and the sound streams, whose
# decoders let FFmpeg tell their parameters while it probes a file, as
# Debian's FFmpeg does, and sound-only files, to say they have no picture.
FFMPEG_FILE_PROTOCOLS=file,pipe
FFMPEG_FILE_DEMUXERS=concat,image2,image2pipe,rawvideo,aac,mp3
FFMPEG_FILE_PARSERS=aac,ac3,mpegaudio,opus,vorbis,dvbsub
# A concat list of MP4s hands its H.264 and HEVC on in Annex B, through
# these bitstream filters (configure does not add them for concat).
FFMPEG_FILE_BSFS=h264_mp4toannexb,hevc_mp4toannexb
FFMPEG_FILE_DECODERS=huffyuv,utvideo,webp,bmp,tiff,targa,aac,mp2,mp3,ac3,opus,vorbis,wmav2,adpcm_swf,pcm_s16le,pcm_s24le,pcm_f32le,flac

# AV1 as Debian's FFmpeg decodes it, through dav1d (FFmpeg's own AV1
# decoder needs hardware acceleration): for the builds that link dav1d
# (Windows', FFmpeg 7's; the page has the browser decode AV1).
FFMPEG_FILE_LIBRARY_DECODERS=libdav1d

# ztmconvert's previews (--preview, --at, --side-by-side): GIF, FFV1 in
# Matroska and PNG from FFmpeg itself; .mp4 and .webm need libx264 and
# libvpx, which only the FFmpeg 7 build links (elsewhere such a preview is
# refused for want of its encoder).
FFMPEG_PREVIEW_ENCODERS=gif,ffv1,png
FFMPEG_PREVIEW_LIBRARY_ENCODERS=libx264,libvpx_vp9
FFMPEG_PREVIEW_MUXERS=gif,matroska,mp4,webm,image2
FFMPEG_PREVIEW_FILTERS=hstack

# The Windows build's ffmpeg.exe and ffprobe.exe, for the tests under Wine:
# decoding to raw grey, lut (--tone linear's recipe), a tone from lavfi's
# sine with the audio chain's own filters, and the clips of the codec table
# (the older codecs FFmpeg encodes itself, in their containers with sound).
FFMPEG_TOOL_INDEVS=lavfi
FFMPEG_TOOL_FILTERS=lut,abuffer,abuffersink,anull,aformat,aresample,sine
FFMPEG_TOOL_ENCODERS=rawvideo,pcm_s16le,mpeg4,msmpeg4v2,msmpeg4v3,h263,mpeg1video,mpeg2video,mjpeg,wmv1,wmv2,flv,cinepak,mp2,wmav2,adpcm_swf
FFMPEG_TOOL_MUXERS=rawvideo,wav,avi,mpeg1system,mpeg2vob,asf,flv

# The configure options of a build, one a line:
#   ffmpeg_component_options LIST...
# each LIST one of read, file, file-libraries, preview, preview-libraries,
# tool.
ffmpeg_component_options() {
    local -A names=()
    local list kind kinds
    for list in "$@"; do
        case $list in
            read) kinds="demuxer=READ_DEMUXERS parser=READ_PARSERS decoder=READ_DECODERS filter=READ_FILTERS" ;;
            file) kinds="protocol=FILE_PROTOCOLS demuxer=FILE_DEMUXERS parser=FILE_PARSERS bsf=FILE_BSFS decoder=FILE_DECODERS" ;;
            file-libraries) kinds="decoder=FILE_LIBRARY_DECODERS" ;;
            preview) kinds="encoder=PREVIEW_ENCODERS muxer=PREVIEW_MUXERS filter=PREVIEW_FILTERS" ;;
            preview-libraries) kinds="encoder=PREVIEW_LIBRARY_ENCODERS" ;;
            tool) kinds="indev=TOOL_INDEVS filter=TOOL_FILTERS encoder=TOOL_ENCODERS muxer=TOOL_MUXERS" ;;
            *) echo "ffmpeg_component_options: no list '$list'" >&2; return 1 ;;
        esac
        for kind in $kinds; do
            local variable=FFMPEG_${kind#*=}
            names[${kind%%=*}]+=,${!variable}
        done
    done
    for kind in protocol demuxer parser bsf decoder filter encoder muxer indev; do
        [ -z "${names[$kind]:-}" ] || echo "--enable-$kind=${names[$kind]#,}"
    done
}
