#!/usr/bin/env python3
"""Every container and codec the docs promise is in the FFmpegs the project
builds itself (scripts/ffmpeg-components.sh): what the page reads
(docs/web-page.md, "What it reads"), what ztmconvert names as what it takes
and the formats of its previews (docs/ztmconvert.md).

    ffmpegComponentsTest.py PROJECT_DIR
"""
import re
import subprocess
import sys

# What the docs call a container or codec, and the components that read or
# write it (kind:name). A name the docs use that is not here fails the test,
# so that a new promise gets its components named.
READ = {
    # containers
    'MP4': ['demuxer:mov'], 'MOV': ['demuxer:mov'], '3GP': ['demuxer:mov'],
    'Matroska': ['demuxer:matroska'], 'WebM': ['demuxer:matroska'], 'AVI': ['demuxer:avi'],
    'MPEG-TS': ['demuxer:mpegts'], 'MPEG-PS': ['demuxer:mpegps'], 'FLV': ['demuxer:flv'],
    'ASF/WMV': ['demuxer:asf'], 'Ogg': ['demuxer:ogg'], 'MXF': ['demuxer:mxf'], 'NUT': ['demuxer:nut'],
    'DV': ['demuxer:dv', 'decoder:dvvideo'], 'IVF': ['demuxer:ivf'], 'Y4M': ['demuxer:yuv4mpegpipe'],
    'bare H.264': ['demuxer:h264', 'parser:h264'], 'HEVC': ['demuxer:hevc', 'parser:hevc', 'decoder:hevc'],
    'MPEG-4': ['demuxer:m4v', 'parser:mpeg4video'], 'MPEG video': ['demuxer:mpegvideo', 'parser:mpegvideo'],
    'GIF': ['demuxer:gif', 'decoder:gif'], 'APNG': ['demuxer:apng', 'decoder:apng'],
    'MJPEG': ['demuxer:mjpeg', 'decoder:mjpeg'],
    'a PNG or JPEG still': ['demuxer:image_png_pipe', 'demuxer:image_jpeg_pipe', 'decoder:png', 'decoder:mjpeg'],
    # what the browser decodes: FFmpeg demuxes and parses it
    'H.264': ['parser:h264', 'decoder:h264'], 'VP8': ['parser:vp8'], 'VP9': ['parser:vp9'], 'AV1': ['parser:av1'],
    'HEVC where the browser has it in software': ['parser:hevc'],
    # FFmpeg's decoders
    'MPEG-1': ['decoder:mpeg1video'], 'MPEG-2': ['decoder:mpeg2video'], 'MPEG-4 Part 2': ['decoder:mpeg4'],
    'its MS variants': ['decoder:msmpeg4v1', 'decoder:msmpeg4v2', 'decoder:msmpeg4v3', 'decoder:wmv1', 'decoder:wmv2'],
    'DivX': ['decoder:mpeg4'], 'Xvid': ['decoder:mpeg4'],
    'MS-MPEG4': ['decoder:msmpeg4v1', 'decoder:msmpeg4v2', 'decoder:msmpeg4v3'],
    'WMV 1': ['decoder:wmv1'], '2': ['decoder:wmv2'], 'WMV 3/VC-1': ['decoder:wmv3', 'decoder:vc1', 'parser:vc1'],
    'H.263': ['decoder:h263', 'decoder:h263p', 'decoder:h263i', 'parser:h263'], 'Sorenson': ['decoder:flv'],
    'Theora': ['decoder:theora'], 'VP3': ['decoder:vp3'], 'VP6': ['decoder:vp6', 'decoder:vp6f', 'decoder:vp6a'],
    'Cinepak': ['decoder:cinepak'], 'SVQ1/3': ['decoder:svq1', 'decoder:svq3'], 'Indeo 3': ['decoder:indeo3'],
    '5': ['decoder:indeo5'], 'MS Video 1': ['decoder:msvideo1'], 'QuickTime RLE': ['decoder:qtrle'],
    'ProRes': ['decoder:prores'], 'DNxHD': ['decoder:dnxhd'], 'FFV1': ['decoder:ffv1'],
    'PNG/APNG': ['decoder:png', 'decoder:apng'], 'raw video': ['decoder:rawvideo'],
    '10-bit H.264': ['decoder:h264'],
    # ztmconvert's own list
    'mp4': ['demuxer:mov'], 'mkv': ['demuxer:matroska'], 'avi': ['demuxer:avi'], 'mpg': ['demuxer:mpegps'],
    'a GIF': ['demuxer:gif', 'decoder:gif'], 'a phone clip': ['demuxer:mov', 'decoder:h264', 'decoder:hevc'],
}
# A preview's codec in the table of docs/ztmconvert.md, by its first word.
PREVIEW_CODECS = {'GIF': 'encoder:gif', 'H.264': 'encoder:libx264', 'VP9': 'encoder:libvpx_vp9', 'FFV1': 'encoder:ffv1'}
PREVIEW_MUXERS = {'.gif': 'muxer:gif', '.mp4': 'muxer:mp4', '.webm': 'muxer:webm', '.mkv': 'muxer:matroska'}


def components(project, *lists):
    """The components of the named lists, as kind:name."""
    script = f'. "{project}/scripts/ffmpeg-components.sh" && ffmpeg_component_options {" ".join(lists)}'
    lines = subprocess.run(['bash', '-c', script], check=True, capture_output=True, text=True).stdout.split()
    held = set()
    for line in lines:
        kind, names = re.fullmatch(r'--enable-(\w+)=(.*)', line).groups()
        held.update(f'{kind}:{name}' for name in names.split(','))
    return held


def items(text):
    """The names in a sentence's list: split at commas and 'and', what is
    in brackets taken as names too, but for file name endings."""
    text = re.sub(r'\(`[^)]*\)', '', text.replace('\n', ' '))
    inner = ' , '.join(re.findall(r'\(([^)]*)\)', text))
    text = re.sub(r'\([^)]*\)', '', text) + ' , ' + inner
    names = []
    for part in re.split(r',|\band\b', text):
        part = ' '.join(part.split()).strip('. ')
        if part and part != 'one frame':
            names.append(part)
    return names


def between(text, start, end):
    found = re.search(re.escape(start) + r'(.*?)' + re.escape(end), text, re.S)
    if not found:
        raise SystemExit(f'the docs no longer say "{start} ... {end}": update this test')
    return found.group(1)


def main():
    project = sys.argv[1]
    page = open(f'{project}/docs/web-page.md', encoding='utf-8').read()
    convert = open(f'{project}/docs/ztmconvert.md', encoding='utf-8').read()
    promised = {
        'the page reads': items(between(page, 'among the videos people keep:', 'Pictures are decoded')),
        'the browser decodes': items(between(page, 'where it has the codec and the pictures are 8-bit 4:2:0 (',
                                             ') or 8-bit')),
        "the page's FFmpeg decodes": items(between(page, "by FFmpeg's decoders in\nWebAssembly:", 'A decoder the')),
        'ztmconvert takes': items(between(convert, 'takes any video file (', ')')),
    }
    failures = []
    page_held = components(project, 'read')
    native_held = components(project, 'read', 'file', 'preview', 'preview-libraries')
    for what, names in promised.items():
        if not names:
            failures.append(f'found no names where {what}')
        held = native_held if what == 'ztmconvert takes' else page_held
        for name in names:
            if name not in READ:
                failures.append(f'{what}: "{name}" is not in this test\'s table: name its components there')
                continue
            failures += [f'{what}: {name} needs {c}, which scripts/ffmpeg-components.sh lacks'
                         for c in READ[name] if c not in held]
    table = between(convert, '| extension | video |\n|---|---|\n', '\n\n')
    rows = re.findall(r'^\| `(\.\w+)` \| (\S+)', table, re.M)
    if not rows:
        failures.append('found no rows in the preview formats table')
    for ending, codec in rows:
        for needed in (PREVIEW_MUXERS.get(ending), PREVIEW_CODECS.get(codec)):
            if needed is None:
                failures.append(f'the preview {ending} ({codec}) is not in this test\'s tables')
            elif needed not in native_held:
                failures.append(f'the preview {ending} needs {needed}, which scripts/ffmpeg-components.sh lacks')
    for failure in failures:
        print(failure)
    print(f'{sum(len(n) for n in promised.values())} names and {len(rows)} previews checked')
    return 1 if failures else 0


if __name__ == '__main__':
    sys.exit(main())
