"""Writers for the Kaldi/Vosk files of the model folder (text formats the library reads)."""

import math
import os
import subprocess

from .acoustic import UNKNOWN


class TransitionIds:
    """Every pdf gets its own one-state "phone" (phone = pdf + 1) whose HMM state has a self-loop
    and a forward transition. Transition ids are numbered per phone: self-loop 2p-1, forward 2p."""

    def __init__(self, model):
        self.model = model
        self.num_phones = len(model.means)
        self.loop_prob = {}
        states = [model.silence] + model.garbage
        for state in states + [s for chain in model.chains.values() for s in chain]:
            self.loop_prob[state.pdf] = state.loop_prob

    @staticmethod
    def phone(pdf):
        return pdf + 1

    def self_loop(self, pdf):
        return 2 * self.phone(pdf) - 1

    def forward(self, pdf):
        return 2 * self.phone(pdf)

    def silence_phone(self):
        return self.phone(self.model.silence.pdf)


def _fmt(values):
    return " ".join("%.7g" % v for v in values)


def write_final_mdl(path, model, tids):
    """am/final.mdl in Kaldi text form: a TransitionModel followed by an nnet3 acoustic model
    made of one FixedAffineComponent, no context and no priors."""
    phones = " ".join(str(tids.phone(p)) for p in range(tids.num_phones))
    log_probs = [0.0]  # index 0 is unused: transition ids start at 1
    for pdf in range(tids.num_phones):
        stay = tids.loop_prob[pdf]
        log_probs += [math.log(stay), math.log(1.0 - stay)]
    lines = [
        "<TransitionModel>",
        "<Topology>",
        "<TopologyEntry>",
        "<ForPhones> %s </ForPhones>" % phones,
        "<State> 0 <PdfClass> 0 <Transition> 0 0.75 <Transition> 1 0.25 </State>",
        "<State> 1 </State>",
        "</TopologyEntry>",
        "</Topology>",
        "<Triples> %d" % tids.num_phones,
    ]
    lines += ["%d 0 %d" % (tids.phone(pdf), pdf) for pdf in range(tids.num_phones)]
    lines += [
        "</Triples>",
        "<LogProbs>",
        " [ %s ]" % _fmt(log_probs),
        "</LogProbs>",
        "</TransitionModel>",
    ]
    weights, biases = model.affine()
    # Reading "<Nnet3>" takes the line break after it; the reader then expects one empty line,
    # and the config lines that follow end at the next empty line.
    lines += [
        "<Nnet3>",
        "",
        "input-node name=input dim=%d" % model.dim,
        "component-node name=scores component=scores input=input",
        "output-node name=output input=scores objective=linear",
        "",
        "<NumComponents> 1",
        "<ComponentName> scores <FixedAffineComponent> <LinearParams> [",
    ]
    lines += ["  " + _fmt(row) for row in weights[:-1]]
    lines += ["  " + _fmt(weights[-1]) + " ]"]
    lines += [
        "<BiasParams> [ %s ]" % _fmt(biases),
        "</FixedAffineComponent>",
        "</Nnet3>",
        "<LeftContext> 0 <RightContext> 0 <Priors> [ ]",
    ]
    with open(path, "w") as f:
        f.write("\n".join(lines) + "\n")


def write_model_conf(path, silence_phone, acoustic_scale):
    lines = [
        # The default min-active of 200 exceeds the number of states a small grammar reaches, so
        # the beam would never prune: every state stays active and long silence grows costly.
        "--min-active=10",
        "--max-active=3000",
        "--beam=13.0",
        "--lattice-beam=4.0",
        "--acoustic-scale=%g" % acoustic_scale,
        # One network output per 10 ms feature frame.
        "--frame-subsampling-factor=1",
        "--endpoint.silence-phones=%d" % silence_phone,
        "--endpoint.rule2.min-trailing-silence=0.3",
        "--endpoint.rule3.min-trailing-silence=0.5",
        "--endpoint.rule4.min-trailing-silence=1.0",
        # Determinize the lattice once per utterance instead of in chunks while decoding: with a
        # graph this small and a pruning beam, the library's chunked determinization sometimes
        # ends in an empty lattice, and the library then aborts the process in its result code.
        "--determinize-max-delay=100000",
        "--determinize-min-chunk-size=99999",
    ]
    with open(path, "w") as f:
        f.write("\n".join(lines) + "\n")


def _cost(prob):
    return -math.log(prob)


def graph_text(model, tids, vocabulary, unknown_cost):
    """HCLr (HMM + lexicon, input transition ids, output words) as fstcompile text.

    State 0 is the start and the only final state. Silence is ONE self-loop on it; each word is
    a chain entered from state 0 by an epsilon arc carrying the word and left back to state 0.
    The HMM transition costs sit on the arcs, since the decoder adds only acoustic scores."""
    arcs = []
    sil = model.silence
    arcs.append((0, 0, tids.self_loop(sil.pdf), 0, _cost(sil.loop_prob)))
    next_state = 1
    for word, chain in model.chains.items():
        first = next_state
        arcs.append((0, first, 0, vocabulary.index(word), 0.0))
        for k, state in enumerate(chain):
            here = first + k
            there = here + 1 if k + 1 < len(chain) else 0
            arcs.append((here, here, tids.self_loop(state.pdf), 0, _cost(state.loop_prob)))
            arcs.append((here, there, tids.forward(state.pdf), 0, _cost(1.0 - state.loop_prob)))
        next_state = first + len(chain)
    # Unknown speech: a sequence of garbage states, each held for one or more frames. "enter"
    # and "between" fan out to the garbage states by epsilon arcs; a garbage state is left with
    # a frame into "between", which goes on to another garbage state or back to state 0 (so no
    # cycle of epsilon arcs passes through state 0).
    enter, between = next_state, next_state + 1
    arcs.append((0, enter, 0, vocabulary.index(UNKNOWN), unknown_cost))
    pick = _cost(1.0 / len(model.garbage))
    for k, state in enumerate(model.garbage):
        g = between + 1 + k
        arcs.append((enter, g, 0, 0, pick))
        arcs.append((between, g, 0, 0, pick))
        arcs.append((g, g, tids.self_loop(state.pdf), 0, _cost(state.loop_prob)))
        arcs.append((g, between, tids.forward(state.pdf), 0, _cost(1.0 - state.loop_prob)))
    arcs.append((between, 0, 0, 0, 0.0))
    lines = ["%d %d %d %d %.6g" % arc for arc in arcs]
    lines.append("0")
    return "\n".join(lines) + "\n"


def word_loop_text(vocabulary):
    """Gr: every word, any number of times (used by a recognizer made without a grammar)."""
    lines = ["0 0 %d %d" % (i, i) for i in range(1, len(vocabulary))]
    lines.append("0")
    return "\n".join(lines) + "\n"


def compile_fst(text, path, sort_type):
    compiled = subprocess.run(["fstcompile"], input=text.encode(), capture_output=True, check=True)
    sorted_fst = subprocess.run(["fstarcsort", "--sort_type=" + sort_type], input=compiled.stdout,
                                capture_output=True, check=True)
    with open(path, "wb") as f:
        f.write(sorted_fst.stdout)


def write_graph(folder, model, tids, unknown_cost):
    vocabulary = ["<eps>"] + list(model.chains) + [UNKNOWN]
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, "words.txt"), "w") as f:
        f.writelines("%s %d\n" % (w, i) for i, w in enumerate(vocabulary))
    # No disambiguation symbols: the lexicon graph is deterministic on its own.
    open(os.path.join(folder, "disambig_tid.int"), "w").close()
    # The lookahead composition with a grammar needs HCLr sorted on output labels.
    compile_fst(graph_text(model, tids, vocabulary, unknown_cost), os.path.join(folder, "HCLr.fst"),
                "olabel")
    compile_fst(word_loop_text(vocabulary), os.path.join(folder, "Gr.fst"), "ilabel")
    return vocabulary
