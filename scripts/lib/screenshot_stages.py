"""What a picture of the installer window shows, by the pixels that matter, for scripts/screenshots.

    screenshot_stages.py show STAGE FILE            prints what FILE shows; fails unless it is STAGE
    screenshot_stages.py check COMMITTED FRESH      every committed picture still shows its stage as
                                                    the fresh picture of the product does
    screenshot_stages.py self-test FRESH            altered copies of the fresh pictures fail check
    screenshot_stages.py shade FILE                 how light the bar's fill is (its sum of R, G, B)

A picture is read for: its size; the panel colour and a margin free of anything else; the bars
that span the content width (the progress bar, several rows tall, and the footer's one-row
separator) with the bar's fill colour, its extent and the track colour; and, in the footer just
above the separator, every colour that fills an area (the button fills, the focus ring), each
with the box it covers. Text is left out: it is anti-aliased grey, sparse within its box, and a
download's percent and counter change from run to run.
"""
import math
import subprocess
import sys

WIDTH, HEIGHT = 520, 360
# The content spans x 42..478 (the panel's 42-point margins); rows that are filled across the
# inner part of it are bars.
CONTENT_LEFT, CONTENT_RIGHT = 42, 478
FULL_ROW = (CONTENT_LEFT + 4, CONTENT_RIGHT - 4)
MARGIN = 28  # no stage draws within this many pixels of the window's edge
FOOTER_HEIGHT = 70  # the footer's buttons and their focus ring stand this high above the rule
AREA_PIXELS = 120  # a colour covering at least this many pixels of the footer may be an area
COLOUR_TOLERANCE = 3

STAGES = ("downloading", "installing", "finished", "failed", "failed-focus")


class Picture:
    def __init__(self, width, height, pixels):
        self.width, self.height, self.pixels = width, height, pixels

    @staticmethod
    def read(path):
        ppm = subprocess.run(["convert", str(path), "-alpha", "off", "-depth", "8", "ppm:-"],
                             check=True, stdout=subprocess.PIPE).stdout
        fields, at = [], 0
        while len(fields) < 4:  # P6 width height maxval, separated by white space
            while ppm[at:at + 1].isspace():
                at += 1
            start = at
            while not ppm[at:at + 1].isspace():
                at += 1
            fields.append(ppm[start:at])
        width, height = int(fields[1]), int(fields[2])
        data = ppm[at + 1:]
        pixels = [tuple(data[i:i + 3]) for i in range(0, width * height * 3, 3)]
        return Picture(width, height, pixels)

    def at(self, x, y):
        return self.pixels[y * self.width + x]

    def with_pixels(self, change):
        """A copy in which change(x, y, colour) gives every pixel's new colour."""
        return Picture(self.width, self.height,
                       [change(i % self.width, i // self.width, colour)
                        for i, colour in enumerate(self.pixels)])


def near(a, b, tolerance=COLOUR_TOLERANCE):
    return a is not None and b is not None and all(abs(p - q) <= tolerance for p, q in zip(a, b))


def distance(a, b):
    return sum(abs(p - q) for p, q in zip(a, b))


def hue_from(panel, colour):
    """The direction from the panel colour to `colour`: the same for a fill and its pulse,
    which mixes the fill towards the panel."""
    vector = [c - p for c, p in zip(colour, panel)]
    length = math.sqrt(sum(v * v for v in vector)) or 1.0
    return [v / length for v in vector]


def read_features(picture):
    features = {"size": (picture.width, picture.height)}
    if (picture.width, picture.height) != (WIDTH, HEIGHT):
        return features
    panel = picture.at(1, 1)
    features["panel"] = panel
    margin = [(x, y) for y in range(HEIGHT) for x in range(WIDTH)
              if y < MARGIN or y >= HEIGHT - MARGIN or x < MARGIN or x >= WIDTH - MARGIN]
    features["margin_clean"] = all(picture.at(x, y) == panel for x, y in margin)

    # rows filled with something other than the panel across the content width
    full = [y for y in range(MARGIN, HEIGHT - MARGIN)
            if all(picture.at(x, y) != panel for x in range(*FULL_ROW))]
    groups = []
    for y in full:
        if groups and groups[-1][-1] == y - 1:
            groups[-1].append(y)
        else:
            groups.append([y])
    bars = [g for g in groups if len(g) >= 3]
    rules = [g for g in groups if len(g) < 3]
    features["bar"] = None
    if bars:
        rows = bars[0]
        middle = rows[len(rows) // 2]
        row = [picture.at(x, middle) for x in range(CONTENT_LEFT, CONTENT_RIGHT)]
        fill = picture.at(CONTENT_LEFT + 6, middle)
        end = row[-6]
        track = end if distance(end, fill) > 30 else None
        filled = sum(1 for c in row if track is None or distance(c, fill) < distance(c, track))
        columns = [x for x in range(WIDTH) if picture.at(x, middle) != panel]
        features["bar"] = {"top": rows[0], "bottom": rows[-1], "left": columns[0],
                           "right": columns[-1], "fill": fill, "track": track,
                           "extent": filled / len(row)}
    features["separator"] = None
    if rules:
        y = rules[-1][0]
        features["separator"] = {"y": y, "colour": picture.at(CONTENT_LEFT + 10, y)}

    # the footer above the separator: every colour that covers an area, with its box
    areas = {}
    if features["separator"]:
        counts, boxes = {}, {}
        rule = features["separator"]["y"]
        for y in range(max(MARGIN, rule - FOOTER_HEIGHT), rule):
            for x in range(MARGIN, WIDTH - MARGIN):
                colour = picture.at(x, y)
                if colour == panel:
                    continue
                counts[colour] = counts.get(colour, 0) + 1
                box = boxes.get(colour)
                boxes[colour] = (x, y, x, y) if box is None else (
                    min(box[0], x), min(box[1], y), max(box[2], x), max(box[3], y))
        def is_area(colour):
            x0, y0, x1, y1 = boxes[colour]
            dense = counts[colour] >= 0.25 * (x1 - x0 + 1) * (y1 - y0 + 1)
            coloured = max(colour) - min(colour) >= 40  # text is grey, even anti-aliased
            return counts[colour] >= AREA_PIXELS and (dense or coloured)
        areas = {colour: boxes[colour] for colour in counts if is_area(colour)}
    features["areas"] = areas
    return features


def stage_faults(stage, f):
    """What keeps features `f` from showing `stage`, as sentences; empty when it shows it."""
    faults = []
    if f["size"] != (WIDTH, HEIGHT):
        return [f"the picture is {f['size'][0]} × {f['size'][1]}, not the window's {WIDTH} × {HEIGHT}"]
    if not f["margin_clean"]:
        faults.append("something other than the panel within the window's margin")
    if f["separator"] is None:
        faults.append("no footer separator")
    bar = f["bar"]
    if stage in ("failed", "failed-focus"):
        if bar is not None:
            faults.append("a progress bar after a failure")
    elif bar is None:
        faults.append("no progress bar")
    elif stage == "downloading":
        if not 0.1 <= bar["extent"] <= 0.9 or bar["track"] is None:
            faults.append(f"the bar is not part-way ({bar['extent']:.2f})")
    elif bar["extent"] < 0.99:
        faults.append(f"the bar is not full ({bar['extent']:.2f})")
    # buttons: sizeable areas that are neither the panel nor text
    boxes = sorted(f["areas"].values())
    wide = [b for b in boxes if b[2] - b[0] >= 60 and b[3] - b[1] >= 25]
    wanted = {"downloading": 0, "installing": 0, "finished": 1, "failed": 2, "failed-focus": 3}
    if len(wide) != wanted[stage]:
        faults.append(f"{len(wide)} filled boxes in the footer (buttons, focus ring) instead of "
                      f"{wanted[stage]}")
    return faults


def compare(stage, committed, fresh):
    """Where the committed picture's features differ from the fresh picture's, as sentences."""
    faults = [f"committed picture: {fault}" for fault in stage_faults(stage, committed)]
    if faults or stage_faults(stage, fresh):
        return faults
    if committed["panel"] != fresh["panel"]:
        faults.append(f"panel {committed['panel']}, the product now {fresh['panel']}")
    old, new = committed["bar"], fresh["bar"]
    if (old is None) != (new is None):
        faults.append("a progress bar where the product shows none, or the other way round")
    elif old is not None:
        for edge in ("top", "bottom", "left", "right"):
            if abs(old[edge] - new[edge]) > 1:
                faults.append(f"bar {edge} at {old[edge]}, the product now at {new[edge]}")
        if stage == "downloading":
            # the busy fill pulses towards the panel: compare its hue, and the extent roughly
            if distance(hue_from(fresh["panel"], old["fill"]),
                        hue_from(fresh["panel"], new["fill"])) > 0.05:
                faults.append(f"bar fill {old['fill']}, the product now {new['fill']}")
            if abs(old["extent"] - new["extent"]) > 0.2:
                faults.append(f"bar at {old['extent']:.2f}, the product now held at "
                              f"{new['extent']:.2f}")
        elif not near(old["fill"], new["fill"]):
            faults.append(f"bar fill {old['fill']}, the product now {new['fill']}")
        if (old["track"] is None) != (new["track"] is None) or (
                old["track"] is not None and not near(old["track"], new["track"])):
            faults.append(f"bar track {old['track']}, the product now {new['track']}")
    if abs(committed["separator"]["y"] - fresh["separator"]["y"]) > 1 or not near(
            committed["separator"]["colour"], fresh["separator"]["colour"]):
        faults.append(f"footer separator {committed['separator']}, the product now "
                      f"{fresh['separator']}")
    for colour, box in fresh["areas"].items():
        match = [b for c, b in committed["areas"].items() if near(c, colour)]
        if not match:
            faults.append(f"no area of {colour} in the footer (the product now fills {box})")
        elif not any(all(abs(p - q) <= 1 for p, q in zip(b, box)) for b in match):
            faults.append(f"the footer's {colour} covers {match[0]}, the product now {box}")
    for colour, box in committed["areas"].items():
        if not any(near(c, colour) for c in fresh["areas"]):
            faults.append(f"an area of {colour} at {box} in the footer that the product no "
                          "longer draws")
    return faults


def features_of(folder):
    return {stage: read_features(Picture.read(f"{folder}/{stage}.png")) for stage in STAGES}


def check(committed, fresh):
    """The faults of every committed picture against the fresh one, by their features."""
    faults = []
    for stage in STAGES:
        faults += [f"{stage}.png: {fault}" for fault in compare(stage, committed[stage], fresh[stage])]
    return faults


def self_test(fresh_dir):
    """Each way a picture can go stale, made from the fresh pictures, must fail the check."""
    pictures = {stage: Picture.read(f"{fresh_dir}/{stage}.png") for stage in STAGES}
    fresh = {stage: read_features(picture) for stage, picture in pictures.items()}
    bar = fresh["installing"]["bar"]
    accent = bar["fill"]
    ring = [c for c in fresh["failed-focus"]["areas"] if c not in fresh["failed"]["areas"]]
    panel = fresh["failed-focus"]["panel"]

    def recoloured(stage, old, new):
        return pictures[stage].with_pixels(lambda x, y, c: new if c == old else c)

    def shifted(stage, dx):
        picture = pictures[stage]
        return picture.with_pixels(
            lambda x, y, c: picture.at(x - dx, y)
            if MARGIN + dx <= x < WIDTH - MARGIN and MARGIN <= y < HEIGHT - MARGIN else c)

    def emptied_bar(stage):
        picture, held = pictures[stage], fresh[stage]["bar"]
        return picture.with_pixels(
            lambda x, y, c: picture.at(CONTENT_RIGHT - 6, y)
            if held["top"] <= y <= held["bottom"] and CONTENT_LEFT + 10 < x < CONTENT_RIGHT - 10
            else c)

    alterations = {
        "an older accent colour in the bar": ("installing", recoloured("installing", accent, (250, 160, 40))),
        "an older accent colour on retry": ("failed", recoloured("failed", accent, (250, 160, 40))),
        "no focus ring": ("failed-focus", recoloured("failed-focus", ring[0] if ring else None, panel)),
        "the footer moved right by 4 pixels": ("finished", shifted("finished", 4)),
        "a picture of another stage": ("finished", pictures["installing"]),
        "the download not begun": ("downloading", emptied_bar("downloading")),
    }
    failures = [] if ring else ["the focused failure shows no colour the failure without focus lacks"]
    for name, (stage, picture) in alterations.items():
        committed = dict(fresh, **{stage: read_features(picture)})
        if not check(committed, fresh):
            failures.append(f"the check passed {stage}.png with {name}")
    if check(fresh, fresh):
        failures.append("the check refused the fresh pictures compared with themselves")
    for failure in failures:
        print(f"screenshots self-test: {failure}")
    if not failures:
        print(f"screenshots self-test: {len(alterations)} kinds of stale picture are refused")
    return 1 if failures else 0


def main(argv):
    if len(argv) == 4 and argv[1] == "show" and argv[2] in STAGES:
        f = read_features(Picture.read(argv[3]))
        faults = stage_faults(argv[2], f)
        print({k: v for k, v in f.items() if k != "margin_clean"})
        for fault in faults:
            print(f"{argv[3]}: {fault}")
        return 1 if faults else 0
    if len(argv) == 4 and argv[1] == "check":
        faults = check(features_of(argv[2]), features_of(argv[3]))
        for fault in faults:
            print(fault)
        return 1 if faults else 0
    if len(argv) == 3 and argv[1] == "shade":
        bar = read_features(Picture.read(argv[2]))["bar"]
        print(sum(bar["fill"]) if bar else 999999)
        return 0
    if len(argv) == 3 and argv[1] == "self-test":
        return self_test(argv[2])
    print(__doc__.strip(), file=sys.stderr)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv))
