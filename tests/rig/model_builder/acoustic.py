"""Word templates: a left-to-right chain of Gaussian states per word, trained from one recording.

Every state is a Gaussian over the MFCC frame with one diagonal variance shared by all states.
With a shared variance the log-likelihood of a frame is linear in the frame plus a per-state
constant (the quadratic term is the same for every state and cancels in the search), so the whole
"acoustic model" is a single affine map from features to per-state scores.
"""

from dataclasses import dataclass, field

SILENCE = "<sil>"
UNKNOWN = "[unk]"


@dataclass
class HmmState:
    pdf: int           # row of the score matrix
    loop_prob: float   # probability of staying in the state for one more frame


@dataclass
class AcousticModel:
    dim: int
    means: list = field(default_factory=list)      # one mean vector per pdf
    pdf_names: list = field(default_factory=list)
    variance: list = field(default_factory=list)   # shared diagonal variance
    chains: dict = field(default_factory=dict)     # word -> [HmmState] in order
    silence: HmmState = None
    garbage: list = field(default_factory=list)    # [HmmState]: any speech, for UNKNOWN

    def add_pdf(self, name, mean):
        self.pdf_names.append(name)
        self.means.append(list(mean))
        return len(self.means) - 1

    def affine(self):
        """(weights, biases): score_j(x) = w_j . x + b_j, the Gaussian log-likelihood up to a
        term common to all pdfs."""
        inv = [1.0 / v for v in self.variance]
        weights = [[m * i for m, i in zip(mean, inv)] for mean in self.means]
        biases = [-0.5 * sum(m * m * i for m, i in zip(mean, inv)) for mean in self.means]
        return weights, biases


def _mean(rows):
    n = len(rows)
    return [sum(col) / n for col in zip(*rows)]


def speech_span(frames):
    """[first, last) frames of the spoken part: from the first to the last frame whose energy
    (c0) clearly rises above the recording's floor. Quiet frames inside the word (the closure of
    a stop consonant) stay in the span, since they are part of how the word sounds."""
    c0 = sorted(f[0] for f in frames)
    floor, peak = c0[len(c0) // 10], c0[(len(c0) * 9) // 10]
    threshold = floor + 0.25 * (peak - floor)
    loud = [i for i, f in enumerate(frames) if f[0] > threshold]
    if not loud:
        raise ValueError("no speech found")
    return loud[0], loud[-1] + 1


def _align(frames, means, inv_var):
    """Viterbi alignment of frames to a left-to-right chain (every state at least one frame);
    returns the state index of every frame."""
    n_frames, n_states = len(frames), len(means)
    score = [[-0.5 * sum((x - m) ** 2 * iv for x, m, iv in zip(f, mean, inv_var)) for mean in means]
             for f in frames]
    neg = float("-inf")
    best = [[neg] * n_states for _ in range(n_frames)]
    back = [[0] * n_states for _ in range(n_frames)]
    best[0][0] = score[0][0]
    for t in range(1, n_frames):
        for k in range(min(t + 1, n_states)):
            stay = best[t - 1][k]
            move = best[t - 1][k - 1] if k > 0 else neg
            if move > stay:
                best[t][k], back[t][k] = move + score[t][k], k - 1
            else:
                best[t][k], back[t][k] = stay + score[t][k], k
    path = [n_states - 1]
    for t in range(n_frames - 1, 0, -1):
        path.append(back[t][path[-1]])
    return path[::-1]


def train(word_frames, frames_per_state=5.0, min_states=3, max_states=12, passes=4,
          garbage_states=8, unknown_loop=0.8):
    """word_frames: {word: [frame, ...]} from one recording per word (silence around it).

    Each word gets about one state per `frames_per_state` frames of its spoken part; the
    garbage states (k-means centres of all speech) stand for any speech at all."""
    dim = len(next(iter(word_frames.values()))[0])
    spans, silence_frames = {}, []
    for word, frames in word_frames.items():
        start, end = speech_span(frames)
        spans[word] = frames[start:end]
        silence_frames += frames[:start] + frames[end:]
    speech = [f for fs in spans.values() for f in fs]
    if len(speech) < 2 or not silence_frames:
        raise ValueError("recordings need speech and some silence around it")
    speech_mean = _mean(speech)
    global_var = [max(sum((f[d] - speech_mean[d]) ** 2 for f in speech) / len(speech), 1e-3)
                  for d in range(dim)]

    # Segmental k-means: equal split, then re-align to the state means a few times.
    alignments = {}
    for word, frames in spans.items():
        n = max(min_states, min(max_states, round(len(frames) / frames_per_state)))
        n = min(n, len(frames))
        alignments[word] = [min(i * n // len(frames), n - 1) for i in range(len(frames))]
    inv_var = [1.0 / v for v in global_var]
    for _ in range(passes):
        for word, frames in spans.items():
            n = max(alignments[word]) + 1
            align = alignments[word]
            means = [_mean([f for f, s in zip(frames, align) if s == k]) for k in range(n)]
            alignments[word] = _align(frames, means, inv_var)

    model = AcousticModel(dim=dim)
    model.silence = HmmState(model.add_pdf(SILENCE, _mean(silence_frames)), 0.9)
    residual = [0.0] * dim
    for word, frames in spans.items():
        align = alignments[word]
        chain = []
        for k in range(max(align) + 1):
            mine = [f for f, s in zip(frames, align) if s == k]
            mean = _mean(mine)
            for f in mine:
                for d in range(dim):
                    residual[d] += (f[d] - mean[d]) ** 2
            # Geometric duration whose mean is one frame longer than the template's, leaving
            # room for slower speech.
            stay = min(0.9, max(0.5, 1.0 - 1.0 / (len(mine) + 1.0)))
            chain.append(HmmState(model.add_pdf("%s/%d" % (word, k), mean), stay))
        model.chains[word] = chain
    within = [r / len(speech) for r in residual]
    # The shared variance: within-state spread, kept from collapsing below a fraction of the
    # overall speech spread so that a different speaker rate or pitch still scores sensibly.
    model.variance = [max(w, 0.25 * g) for w, g in zip(within, global_var)]
    for k, centre in enumerate(_cluster(speech, garbage_states)):
        model.garbage.append(HmmState(model.add_pdf("%s/%d" % (UNKNOWN, k), centre), unknown_loop))
    return model


def _cluster(frames, k, rounds=10):
    """k-means centres of the frames (deterministic: starts from frames spread over c0)."""
    k = min(k, len(frames))
    by_energy = sorted(frames, key=lambda f: f[0])
    centres = [by_energy[(2 * i + 1) * len(frames) // (2 * k)] for i in range(k)]
    for _ in range(rounds):
        groups = [[] for _ in centres]
        for f in frames:
            nearest = min(range(len(centres)),
                          key=lambda j: sum((a - b) ** 2 for a, b in zip(f, centres[j])))
            groups[nearest].append(f)
        centres = [_mean(g) if g else c for g, c in zip(groups, centres)]
    return centres
