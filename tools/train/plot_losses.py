"""Loss curve of a training run: plot_losses.py LOSSES.csv OUT.png"""
import csv
import sys

import matplotlib

matplotlib.use('Agg')
import matplotlib.pyplot as plt  # noqa: E402


def load_rows(path):
    """The logged rows; where a resumed run logs an iteration again, its rows replace those the
    interrupted run logged after its last checkpoint."""
    rows = []
    for r in csv.DictReader(open(path)):
        while rows and int(rows[-1]['iter']) >= int(r['iter']):
            rows.pop()
        rows.append(r)
    return rows


def main():
    rows = load_rows(sys.argv[1])
    it = [int(r['iter']) for r in rows]
    fig, ax = plt.subplots(figsize=(8, 4.5), dpi=100)
    for key, label in (('loss', 'total (cls + 1.2 loc)'), ('cls', 'classification'),
                       ('loc', 'box regression')):
        v = [float(r[key]) for r in rows]
        k = 10  # running mean over 10 logged steps (200 iterations)
        smooth = [sum(v[max(0, i - k + 1):i + 1]) / len(v[max(0, i - k + 1):i + 1])
                  for i in range(len(v))]
        line, = ax.plot(it, v, alpha=0.25)
        ax.plot(it, smooth, color=line.get_color(), label=label)
    ax.set_xlabel('iteration (32 pairs each)')
    ax.set_ylabel('training loss')
    ax.set_yscale('log')
    ax.grid(True, which='both', alpha=0.3)
    ax.legend()
    ax.set_title('siamrpn-resnet18-l2 training loss')
    fig.tight_layout()
    fig.savefig(sys.argv[2])


if __name__ == '__main__':
    main()
