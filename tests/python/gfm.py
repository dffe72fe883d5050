"""cmark-gfm as the oracle of what Markdown means: renders with the
extensions of our output dialect and normalises the HTML so that two
renderings compare by structure and text, not by line breaks."""

import os
import re
import subprocess

CMARK_GFM = "cmark-gfm"
EXTENSIONS = ("-e", "table", "-e", "strikethrough", "-e", "autolink", "-e", "footnotes")

# The oracle is not ours to instrument: keep a sanitizer preload away from it.
ORACLE_ENV = {k: v for k, v in os.environ.items() if k not in ("LD_PRELOAD", "ASAN_OPTIONS", "UBSAN_OPTIONS")}


def render(markdown: bytes, unsafe: bool = True) -> str:
    """The HTML cmark-gfm makes of `markdown`, raw HTML passed through
    unless `unsafe` is false."""
    done = subprocess.run([CMARK_GFM, *EXTENSIONS, *(["--unsafe"] if unsafe else [])], input=markdown,
                          capture_output=True, check=True, env=ORACLE_ENV)
    return done.stdout.decode("utf-8", "replace")


_BLOCK_TAGS = ("p|li|ul|ol|blockquote|h[1-6]|pre|table|thead|tbody|tr|th|td|hr|div|section|br")
_AROUND_BLOCK = re.compile(r"\s*(</?(?:%s)(?:\s[^>]*)?/?>)\s*" % _BLOCK_TAGS)
_PRE = re.compile(r"(<pre[^>]*>.*?</pre>)", re.S)


def normalize(html: str) -> str:
    """White space runs outside <pre> become one space, and none is kept
    beside a block tag; what is inside <pre> stays exactly."""
    parts = _PRE.split(html)
    out = []
    for i, part in enumerate(parts):
        if i % 2 == 1:
            out.append(part)
        else:
            part = re.sub(r"\s+", " ", part)
            out.append(_AROUND_BLOCK.sub(r"\1", part))
    return "".join(out).strip()


_TAGS = re.compile(r"<[^>]*>")


def visible_text(html: str) -> str:
    """The text a reader sees: tags dropped, white space runs one space."""
    text = _TAGS.sub(" ", html)
    for entity, char in (("&lt;", "<"), ("&gt;", ">"), ("&quot;", '"'), ("&amp;", "&")):
        text = text.replace(entity, char)
    return " ".join(text.split())
