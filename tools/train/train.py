"""Trains the Siamese region-proposal network on self-supervised pairs (data.py).

    python train.py --out DIR [--iters N] [--minutes M] [--batch 32] [--threads 6] [--workers 3]
                    [--seed 1]

Resumes from DIR/checkpoint.pt when it exists. Writes DIR/train.log (progress), DIR/losses.csv
(one row per logged step) and DIR/checkpoint.pt every few minutes and at the end.
"""
import argparse
import math
import os
import sys
import time

import numpy as np
import torch
import torch.nn.functional as F

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import data  # noqa: E402
import model as M  # noqa: E402

BACKBONE = 'timm/resnet18.a1_in1k'


class Pairs(torch.utils.data.IterableDataset):
    def __init__(self, sampler, seed):
        self.sampler = sampler
        self.seed = seed

    def __iter__(self):
        info = torch.utils.data.get_worker_info()
        wid = info.id if info is not None else 0
        self.sampler.reseed([self.seed, wid])
        while True:
            yield self.sampler.sample()


def losses(cls, loc, label, loc_t, loc_w):
    b = cls.shape[0]
    # "cls": channels 0..4 background, 5..9 target, one pair per anchor shape.
    logits = torch.stack([cls[:, :5], cls[:, 5:]], dim=1)  # B, 2, 5, 21, 21
    ce = F.cross_entropy(logits, label.clamp(min=0), reduction='none')
    pos = (label == 1).float()
    neg = (label == 0).float()
    lp = (ce * pos).sum() / pos.sum().clamp(min=1)
    ln = (ce * neg).sum() / neg.sum().clamp(min=1)
    l_cls = 0.5 * lp + 0.5 * ln
    # "loc": channels a, a+5, a+10, a+15 are dx, dy, dw, dh of shape a.
    pred = loc.view(b, 4, 5, loc.shape[2], loc.shape[3])
    d = F.smooth_l1_loss(pred, loc_t, beta=1.0 / 9, reduction='none').sum(dim=1)
    l_loc = (d * loc_w).sum() / b
    return l_cls, l_loc, lp, ln


def lr_at(it, total, base, warmup=400):
    if warmup and it < warmup:
        return base * (0.2 + 0.8 * it / warmup)
    t = (it - warmup) / max(1, total - warmup)
    return base * (0.05 + 0.95 * 0.5 * (1 + math.cos(math.pi * min(1.0, t))))


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument('--out', required=True)
    ap.add_argument('--iters', type=int, default=6000)
    ap.add_argument('--batch', type=int, default=32)
    ap.add_argument('--threads', type=int, default=6)
    ap.add_argument('--workers', type=int, default=3)
    ap.add_argument('--seed', type=int, default=1)
    ap.add_argument('--lr', type=float, default=0.01)
    ap.add_argument('--unfreeze', type=float, default=0.15,
                    help='fraction of the iterations after which layer2 is trained (lr x 0.1)')
    ap.add_argument('--checkpoint-minutes', type=float, default=4.0)
    ap.add_argument('--same-image-distractors', type=float, default=0.0,
                    help="share of the distractors cut from the target's own image")
    ap.add_argument('--schedule-from-resume', action='store_true',
                    help='the learning-rate decay starts anew at the iteration resumed from '
                         '(fine-tuning a finished run)')
    ap.add_argument('--minutes', type=float, default=0.0,
                    help='stop after this many minutes of this run; the learning-rate schedule '
                         'then ends at the iteration the measured rate reaches by then (at most '
                         '--iters)')
    args = ap.parse_args()

    os.makedirs(args.out, exist_ok=True)
    logf = open(os.path.join(args.out, 'train.log'), 'a')

    def log(msg):
        line = time.strftime('%H:%M:%S ') + msg
        print(line, flush=True)
        logf.write(line + '\n')
        logf.flush()

    torch.set_num_threads(args.threads)
    torch.manual_seed(args.seed)
    np.random.seed(args.seed)

    net = M.SiamRPN()
    ckpt_path = os.path.join(args.out, 'checkpoint.pt')
    start = 0
    elapsed_before = 0.0
    state = None
    if os.path.exists(ckpt_path):
        state = torch.load(ckpt_path, map_location='cpu', weights_only=False)
        net.load_state_dict(state['model'])
        start = state['iter']
        elapsed_before = state.get('elapsed', 0.0)
        log(f'resumed from {ckpt_path} at iteration {start}')
    else:
        from huggingface_hub import HfApi, hf_hub_download
        revision = HfApi().model_info(BACKBONE).sha
        path = hf_hub_download(BACKBONE, 'model.safetensors', revision=revision)
        n = M.load_pretrained(net, path)
        log(f'backbone {BACKBONE} revision {revision}: {n} tensors')
        with open(os.path.join(args.out, 'backbone.txt'), 'w') as f:
            f.write(f'{BACKBONE} {revision}\n')

    for p in net.backbone.parameters():
        p.requires_grad = False
    head_params = [p for n_, p in net.named_parameters() if not n_.startswith('backbone.')]
    l2_params = list(net.backbone.layer2.parameters())
    opt = torch.optim.SGD([{'params': head_params, 'lr_scale': 1.0},
                           {'params': l2_params, 'lr_scale': 0.0}],
                          lr=args.lr, momentum=0.9, weight_decay=1e-4)
    if state is not None and 'optim' in state:
        opt.load_state_dict(state['optim'])

    log(f'args {vars(args)}')
    sources = data.list_sources()
    images = data.load_images(sources, log=log)
    log(f'{len(images)} images from {len(sources)} files')
    sampler = data.PairSampler(images, args.seed, args.same_image_distractors)
    loader = torch.utils.data.DataLoader(Pairs(sampler, args.seed * 1000 + start),
                                         batch_size=args.batch, num_workers=args.workers,
                                         persistent_workers=False, prefetch_factor=4)
    unfreeze_at = int(args.unfreeze * args.iters)

    def save(it, elapsed):
        tmp = ckpt_path + '.tmp'
        torch.save({'model': net.state_dict(), 'optim': opt.state_dict(), 'iter': it,
                    'elapsed': elapsed, 'args': vars(args)}, tmp)
        os.replace(tmp, ckpt_path)

    csv = open(os.path.join(args.out, 'losses.csv'), 'a')
    if start == 0:
        csv.write('iter,samples,loss,cls,loc,cls_pos,cls_neg,lr,elapsed_s\n')
    t0 = time.time()
    deadline = t0 + args.minutes * 60 if args.minutes > 0 else None
    total = args.iters
    last_ckpt = t0
    acc = np.zeros(5)
    nacc = 0
    tlog = t0
    it = start
    for batch in loader:
        if it >= total:
            break
        if deadline is not None:
            now = time.time()
            if now >= deadline:
                break
            if it - start >= 20:
                rate_it = (it - start) / (now - t0)
                total = min(args.iters, int(it + rate_it * (deadline - now)) + 1)
        z, x, label, loc_t, loc_w = batch
        train_l2 = it >= unfreeze_at
        for p in l2_params:
            p.requires_grad = train_l2
        if args.schedule_from_resume:
            lr = lr_at(it - start, total - start, args.lr, warmup=0)
        else:
            lr = lr_at(it, total, args.lr)
        for g in opt.param_groups:
            g['lr'] = lr * (g['lr_scale'] if g['lr_scale'] > 0 else (0.1 if train_l2 else 0.0))
        net.train()
        net.backbone.eval()  # pretrained statistics stay fixed
        cls, loc = net(z, x)
        l_cls, l_loc, lp, ln = losses(cls, loc, label, loc_t, loc_w)
        loss = l_cls + 1.2 * l_loc
        opt.zero_grad(set_to_none=True)
        loss.backward()
        torch.nn.utils.clip_grad_norm_(net.parameters(), 10.0)
        opt.step()
        it += 1
        acc += np.array([loss.item(), l_cls.item(), l_loc.item(), lp.item(), ln.item()])
        nacc += 1
        if it % 20 == 0 or it == total:
            now = time.time()
            m = acc / nacc
            rate = nacc * args.batch / (now - tlog)
            el = elapsed_before + now - t0
            log(f'it {it}/{total} loss {m[0]:.4f} cls {m[1]:.4f} (pos {m[3]:.3f} neg {m[4]:.3f})'
                f' loc {m[2]:.4f} lr {lr:.5f} {rate:.1f} samples/s layer2 {"on" if train_l2 else "off"}'
                f' elapsed {el / 60:.1f} min')
            csv.write(f'{it},{it * args.batch},{m[0]:.5f},{m[1]:.5f},{m[2]:.5f},{m[3]:.5f},'
                      f'{m[4]:.5f},{lr:.6f},{el:.0f}\n')
            csv.flush()
            acc[:] = 0
            nacc = 0
            tlog = now
        if time.time() - last_ckpt > args.checkpoint_minutes * 60:
            save(it, elapsed_before + time.time() - t0)
            last_ckpt = time.time()
            log(f'checkpoint at {it}')
    save(it, elapsed_before + time.time() - t0)
    log(f'finished at iteration {it}, {(elapsed_before + time.time() - t0) / 60:.1f} min')


if __name__ == '__main__':
    main()
