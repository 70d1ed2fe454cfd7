"""index.html: every picture of a run with a line of text each."""

import html


def index_html(title, sections, notes, fmt):
    """sections: (heading, [(file name, caption)]); notes: lines on what was
    left out."""
    out = ["<!DOCTYPE html>", '<html lang="en">', "<head>", '<meta charset="utf-8">',
           f"<title>{html.escape(title)}</title>",
           "<style>body{font-family:sans-serif;max-width:60em;margin:auto}"
           "figure{margin:1.5em 0}img,object{max-width:100%}"
           "figcaption{color:#333}</style>",
           "</head>", "<body>", f"<h1>{html.escape(title)}</h1>"]
    for heading, pictures in sections:
        out.append(f"<h2>{html.escape(heading)}</h2>")
        for name, caption in pictures:
            src = html.escape(name, quote=True)
            if fmt == "pdf":
                shown = (f'<object data="{src}" type="application/pdf" width="800" '
                         f'height="520"><a href="{src}">{src}</a></object>')
            else:
                shown = f'<a href="{src}"><img src="{src}" alt="{src}"></a>'
            out.append(f"<figure>{shown}<figcaption>{html.escape(caption)}</figcaption></figure>")
    if notes:
        out.append("<h2>Left out</h2>")
        out.append("<ul>" + "".join(f"<li>{html.escape(n)}</li>" for n in notes) + "</ul>")
    out += ["</body>", "</html>", ""]
    return "\n".join(out)
