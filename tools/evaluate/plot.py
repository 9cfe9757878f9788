"""The success plot: fraction of frames over each overlap threshold, one curve per model pair
(the mean of its tracks' curves), the area under the curve in the legend. Drawn with matplotlib
(Debian package python3-matplotlib) where it is installed, else with OpenCV."""
import numpy as np

COLOURS = ["#1f77b4", "#d62728", "#2ca02c", "#ff7f0e", "#9467bd", "#8c564b"]


def success_plot(path, thresholds, curves, title="Success plot (one-pass evaluation)"):
    """curves: [(label, curve array over thresholds, auc), ...]. Returns the drawing library
    used ("matplotlib" or "opencv")."""
    try:
        import matplotlib
        matplotlib.use("Agg")
        import matplotlib.pyplot as plt
    except ImportError:
        _opencv_plot(path, thresholds, curves, title)
        return "opencv"
    fig, ax = plt.subplots(figsize=(6.4, 4.8), dpi=100)
    for i, (label, curve, auc) in enumerate(curves):
        ax.plot(thresholds, curve, color=COLOURS[i % len(COLOURS)], linewidth=2,
                label="%s [%.3f]" % (label, auc))
    ax.set_xlim(0, 1)
    ax.set_ylim(0, 1)
    ax.set_xlabel("Overlap threshold")
    ax.set_ylabel("Success rate")
    ax.set_title(title)
    ax.grid(True, alpha=0.3)
    ax.legend(loc="lower left")
    fig.tight_layout()
    fig.savefig(path)
    plt.close(fig)
    return "matplotlib"


def _opencv_plot(path, thresholds, curves, title):
    import cv2
    W, H, L, R, T, B = 640, 480, 60, 20, 40, 50
    img = np.full((H, W, 3), 255, np.uint8)
    pw, ph = W - L - R, H - T - B

    def xy(x, y):
        return int(round(L + x * pw)), int(round(T + (1 - y) * ph))

    for k in range(11):
        v = k / 10
        cv2.line(img, xy(v, 0), xy(v, 1), (225, 225, 225), 1)
        cv2.line(img, xy(0, v), xy(1, v), (225, 225, 225), 1)
        cv2.putText(img, "%.1f" % v, (xy(v, 0)[0] - 10, H - B + 18), cv2.FONT_HERSHEY_SIMPLEX,
                    0.4, (0, 0, 0), 1, cv2.LINE_AA)
        cv2.putText(img, "%.1f" % v, (L - 32, xy(0, v)[1] + 4), cv2.FONT_HERSHEY_SIMPLEX, 0.4,
                    (0, 0, 0), 1, cv2.LINE_AA)
    cv2.rectangle(img, xy(0, 1), xy(1, 0), (0, 0, 0), 1)
    cv2.putText(img, "Overlap threshold", (W // 2 - 60, H - 12), cv2.FONT_HERSHEY_SIMPLEX, 0.5,
                (0, 0, 0), 1, cv2.LINE_AA)
    cv2.putText(img, title, (L, 25), cv2.FONT_HERSHEY_SIMPLEX, 0.55, (0, 0, 0), 1, cv2.LINE_AA)
    for i, (label, curve, auc) in enumerate(curves):
        h = COLOURS[i % len(COLOURS)].lstrip("#")
        colour = (int(h[4:6], 16), int(h[2:4], 16), int(h[0:2], 16))
        pts = np.array([xy(x, y) for x, y in zip(thresholds, curve)], np.int32)
        cv2.polylines(img, [pts], False, colour, 2, cv2.LINE_AA)
        y0 = H - B - 20 - 20 * (len(curves) - 1 - i)
        cv2.line(img, (L + 10, y0 - 4), (L + 40, y0 - 4), colour, 2)
        cv2.putText(img, "%s [%.3f]" % (label, auc), (L + 46, y0), cv2.FONT_HERSHEY_SIMPLEX, 0.45,
                    (0, 0, 0), 1, cv2.LINE_AA)
    cv2.imwrite(path, img)
