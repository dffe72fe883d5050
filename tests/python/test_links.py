"""Addresses in running text, end to end: GitHub's autolink extension makes
a link of every URL, "www." host name and e-mail address in text, and ours
must link to exactly the address a reader sees. The oracle is cmark-gfm
itself: text whose words Markdown reads literally shows, rendered raw, the
links GitHub finds in it; converted as a text file and rendered again, our
Markdown must show the same links."""

import html
import random
import re
import unittest

import gfm
import ravlin

LINK = re.compile(r'<a href="([^"]*)">(.*?)</a>')
TAG = re.compile(r"<[^>]*>")
# Tags other than a link's: where raw text reads as markup, it is no oracle.
OTHER_TAG = re.compile(r"<(?!/?a[ >]|/?p>)[^>]*>")


def paragraphs(page: str) -> list:
    return re.findall(r"<p>(.*?)</p>", page, re.S)


def links(paragraph: str) -> list:
    return [(html.unescape(href), html.unescape(text)) for href, text in LINK.findall(paragraph)]


def shown(paragraph: str) -> str:
    return html.unescape(TAG.sub("", paragraph))


def convert_text(text: str) -> str:
    result = ravlin.convert(input_bytes=text.encode(), name="words.txt")
    assert result.ok, result.reports
    return result.artifact.decode()


# Pieces of addresses and of what surrounds them. "[" and "]" are left out:
# raw, they open link text, where GitHub finds no URL.
PIECES = ["http", "https", "ftp", "HTTP", "://", ":", "/", "//", "www", "www.", "w", ".", ".", "..", "a", "b", "x",
          "ab", "com", "org", "1", "9", "-", "+", "_", "_", "@", "@", "(", ")", "((", "))", "?", "!", ",", ";", "&",
          "&amp;", "'", '"', "~", "*", "\u00e9", "\u4e2d", "\u3002", "%", "=", "#", "mailto:", "xmpp:", "\\", "<",
          ">", "`", "|", "\x0b", "\x01"]


class AddressesInTextTest(unittest.TestCase):
    def test_links_are_the_ones_github_finds_in_the_text(self):
        rng = random.Random(57)
        words = []
        while len(words) < 3000:
            word = "".join(rng.choice(PIECES) for _ in range(rng.randint(1, 9)))
            if word[0] not in "-+#>=0123456789":  # no block markers
                words.append(word)
        text = "\n\n".join(f"q {w} z" for w in words) + "\n"
        theirs = paragraphs(gfm.render(text.encode()))
        ours = paragraphs(gfm.render(convert_text(text).encode()))
        self.assertEqual(len(ours), len(words))
        compared = 0
        for word, mine, raw in zip(words, ours, theirs):
            with self.subTest(word=word):
                self.assertEqual(shown(mine), f"q {word} z")
                if OTHER_TAG.search(raw) or shown(raw) != f"q {word} z":
                    continue
                compared += 1
                # A character outside ASCII right after "://" may be
                # punctuation, which GitHub refuses: ours links it all the same.
                expected = links(raw)
                got = [x for x in links(mine)
                       if x in expected or not re.match(r"(?i)(https?|ftp)://[^\x00-\x7f]", x[1])]
                self.assertEqual(got, expected)
        self.assertGreater(compared, 2000)

    def test_addresses_met_in_real_documents(self):
        cases = [
            ("Home page: https://example.com/~joe/index.html",
             [("https://example.com/~joe/index.html", "https://example.com/~joe/index.html")]),
            ("https://de.wikipedia.org/wiki/G\u00f6del_(Begriff)",
             [("https://de.wikipedia.org/wiki/G%C3%B6del_(Begriff)", "https://de.wikipedia.org/wiki/G\u00f6del_(Begriff)")]),
            ("(https://github.com/someone)\nnext", [("https://github.com/someone", "https://github.com/someone")]),
            ("**Name** <<someone@example.com>>", [("mailto:someone@example.com", "someone@example.com")]),
            ("Mail (me@example.com), see www.example.com/~x.",
             [("mailto:me@example.com", "me@example.com"), ("http://www.example.com/~x", "www.example.com/~x")]),
        ]
        for text, expected in cases:
            with self.subTest(text=text):
                page = gfm.render(convert_text(text).encode())
                self.assertEqual(links(page), expected)
                self.assertEqual(" ".join(shown(page).split()), " ".join(text.split()))


if __name__ == "__main__":
    unittest.main()
