"""Builds the model folder from WORD=RECORDING.wav pairs."""

import argparse
import os
import wave

from . import acoustic, kaldi_files
from .mfcc import MfccConfig, MfccExtractor


def read_recording(path, expected_rate):
    with wave.open(path, "rb") as w:
        if w.getnchannels() != 1 or w.getsampwidth() != 2 or w.getframerate() != expected_rate:
            raise SystemExit("%s: need %d Hz mono 16-bit PCM (got %d Hz, %d channels, %d bytes)"
                             % (path, expected_rate, w.getframerate(), w.getnchannels(),
                                w.getsampwidth()))
        raw = w.readframes(w.getnframes())
    return [int.from_bytes(raw[i:i + 2], "little", signed=True) for i in range(0, len(raw), 2)]


def parse_args(argv):
    p = argparse.ArgumentParser(
        prog="model_builder",
        description="Write a small synthetic speech model in the Vosk layout whose acoustic model "
                    "is one template per word, made from one recording of each word.")
    p.add_argument("out", help="model folder to write (created; files in it are replaced)")
    p.add_argument("pairs", nargs="+", metavar="WORD=WAV",
                   help="a vocabulary word and a 16 kHz mono 16-bit recording of it")
    p.add_argument("--frames-per-state", type=float, default=5.0,
                   help="template resolution: speech frames (10 ms) per HMM state")
    p.add_argument("--unknown-cost", type=float, default=3.0,
                   help="graph cost of entering the [unk] (any speech) path")
    p.add_argument("--acoustic-scale", type=float, default=0.1)
    args = p.parse_args(argv)
    words = []
    for pair in args.pairs:
        word, sep, path = pair.partition("=")
        if not sep or not word or not path or any(c.isspace() for c in word):
            p.error("expected WORD=WAV with a single word, got %r" % pair)
        if word in [w for w, _ in words] or word == acoustic.UNKNOWN:
            p.error("word %r given twice or reserved" % word)
        words.append((word, path))
    args.words = words
    return args


def main(argv=None):
    args = parse_args(argv)
    cfg = MfccConfig()
    extractor = MfccExtractor(cfg)
    word_frames = {word: extractor.frames(read_recording(path, cfg.sample_rate))
                   for word, path in args.words}
    model = acoustic.train(word_frames, frames_per_state=args.frames_per_state)
    tids = kaldi_files.TransitionIds(model)

    for sub in ("am", "conf", "graph"):
        os.makedirs(os.path.join(args.out, sub), exist_ok=True)
    kaldi_files.write_final_mdl(os.path.join(args.out, "am", "final.mdl"), model, tids)
    with open(os.path.join(args.out, "conf", "mfcc.conf"), "w") as f:
        f.write("\n".join(cfg.conf_lines()) + "\n")
    kaldi_files.write_model_conf(os.path.join(args.out, "conf", "model.conf"), tids.silence_phone(),
                                 args.acoustic_scale)
    vocabulary = kaldi_files.write_graph(os.path.join(args.out, "graph"), model, tids,
                                         args.unknown_cost)
    states = {w: len(c) for w, c in model.chains.items()}
    with open(os.path.join(args.out, "README.txt"), "w") as f:
        f.write("Synthetic test model written by tests/rig/model_builder: one template per word,\n"
                "matching only the voice of its recordings. Not a general speech recognizer.\n"
                "Words (HMM states): %s\n" % ", ".join("%s (%d)" % kv for kv in states.items()))
    print("model_builder: %s: %d words and [unk], %d pdfs" % (args.out, len(vocabulary) - 2,
                                                             len(model.means)))
