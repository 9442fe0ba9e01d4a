#!/usr/bin/env python3
"""Mutation fuzzer: mutates the golden programs and runs tarvolen on each mutant.

Every mutant must end within the time limit with exit status 0, without a signal and without
a sanitizer report on standard error. Mutations: bytes flipped, inserted or deleted; tokens
deleted, repeated or swapped; lines spliced in from other programs; NUL and high bytes; long
names and numbers; deep parentheses; files that load themselves or each other.

    fuzz.py BINARY GOLDEN_DIR [--seed N] [--count N] [--time-limit S] [--memory-limit MB]

A failing mutant is kept in --keep (default: fuzz-failures/ in the working directory) and
reported; the exit status is 1 when any mutant failed.
"""
import argparse
import os
import random
import re
import resource
import shutil
import subprocess
import sys
import tempfile

TOKEN = re.compile(rb'[A-Za-z0-9_]+|"[^"]*"|\(\*|\*\)|:-|\?-|\s+|.', re.S)
SANITIZER = re.compile(rb'Sanitizer|runtime error:')


# Areas whose programs are expensive in their probabilities by design: many alternative
# derivations over facts of probability below 1. Their cost grows exponentially with more of
# the same: loaded twice, every fact is the OR of two events and a derivation over k facts
# expands into 2^k conjunctions (a complete graph of 6 nodes takes 20 s instead of 0.3 s); a
# second recursive rule from another program multiplies the derivations the expansion walks.
# That is expected, not a fault, so such a program is fuzzed alone: no other file beside it,
# lines spliced in only from itself, and never the other file of another mutant.
EXPENSIVE_AREAS = ('events',)
# Cases whose cost is their size by design (a recursion deeper than the magic-set outer loop's
# bound, answered by naive evaluation too; random paths whose inclusion-exclusion sum over
# every order is near the limit of what ends in seconds, so that one more derivation doubles
# it; a points-to analysis large enough to pass the magic road's work budget, a quarter of a
# second alone and a dozen under the sanitizers, more for a mutant that loads it twice): a
# mutant of one measures the machine, not the handling of bad input, which the small
# programs of the same areas cover.
LARGE_CASES = ('deep_negated_recursion', 'random_paths_sieve', 'road_of_query')


def load_corpus(golden):
    """Answers (text, args, expensive) for every golden program."""
    corpus = []
    for root, _, files in sorted(os.walk(golden)):
        expensive = os.path.relpath(root, golden).split(os.sep)[0] in EXPENSIVE_AREAS
        for name in sorted(files):
            if not name.endswith('.dl') or name[:-3] in LARGE_CASES:
                continue
            path = os.path.join(root, name)
            with open(path, 'rb') as f:
                text = f.read()
            args_path = path[:-3] + '.args'
            args = []
            if os.path.exists(args_path):
                with open(args_path) as f:
                    args = f.read().split()
            # Options that read files or wait for the keyboard stay out of the mutants.
            args = [a for a in args if a not in ('-i', '-interactive', '-ext', '-external', '-')]
            corpus.append((text, args, expensive))
    return corpus


def mutate_bytes(rng, text, _):
    data = bytearray(text)
    for _ in range(rng.randint(1, 8)):
        what = rng.randrange(3)
        at = rng.randrange(len(data) + 1)
        if what == 0 and at < len(data):
            data[at] = rng.randrange(256)
        elif what == 1:
            data[at:at] = bytes([rng.choice(b'().,:-?!&#~"*=<>_ \nXa0.5')])
        elif at < len(data):
            del data[at]
    return bytes(data)


def mutate_tokens(rng, text, _):
    tokens = TOKEN.findall(text)
    if not tokens:
        return text
    for _ in range(rng.randint(1, 6)):
        i = rng.randrange(len(tokens))
        what = rng.randrange(3)
        if what == 0:
            del tokens[i]
        elif what == 1:
            tokens.insert(i, tokens[i] * rng.randint(1, 4))
        else:
            j = rng.randrange(len(tokens))
            tokens[i], tokens[j] = tokens[j], tokens[i]
        if not tokens:
            break
    return b''.join(tokens)


def mutate_splice(rng, text, corpus):
    lines = text.split(b'\n')
    other = rng.choice(corpus)[0].split(b'\n')
    for _ in range(rng.randint(1, 4)):
        lines.insert(rng.randrange(len(lines) + 1), rng.choice(other))
    return b'\n'.join(lines)


def mutate_odd_bytes(rng, text, _):
    data = bytearray(text)
    for _ in range(rng.randint(1, 6)):
        data[rng.randrange(len(data) + 1):0] = bytes([rng.choice([0, 0x80, 0xff, 0xc3, 0x7f, 0x1b])])
    return bytes(data)


def mutate_long(rng, text, _):
    data = bytearray(text)
    at = rng.randrange(len(data) + 1)
    size = rng.choice([100, 5000, 50000])
    piece = rng.choice([b'a' * size, b'9' * size, b'0.' + b'5' * size, b'X' * size,
                        b'"' + b'q' * size + b'"', b'1' + b'0' * size + b' p(a).\n'])
    data[at:at] = piece
    return bytes(data)


def mutate_parentheses(rng, text, _):
    data = bytearray(text)
    depth = rng.choice([50, 5000, 50000])
    at = rng.randrange(len(data) + 1)
    data[at:at] = rng.choice([b'(' * depth, b'p' + b'(' * depth + b')' * depth + b'.\n',
                              b'(*' * depth, b'!' * depth + b'q(a)'])
    return bytes(data)


def mutate_self_load(rng, text, _):
    lines = text.split(b'\n')
    for _ in range(rng.randint(1, 3)):
        command = rng.choice([b'~load prog.dl', b'~l prog.dl', b'~l ./prog.dl', b'~load other.dl'])
        lines.insert(rng.randrange(len(lines) + 1), command)
    return b'\n'.join(lines)


MUTATIONS = [mutate_bytes, mutate_tokens, mutate_splice, mutate_odd_bytes, mutate_long,
             mutate_parentheses, mutate_self_load]


def limits(memory_mb, time_limit):
    def apply():
        if memory_mb > 0:
            size = memory_mb * 1024 * 1024
            resource.setrlimit(resource.RLIMIT_AS, (size, size))
        cpu = int(time_limit) + 1
        resource.setrlimit(resource.RLIMIT_CPU, (cpu, cpu))
        resource.setrlimit(resource.RLIMIT_CORE, (0, 0))
    return apply


def run_one(binary, directory, args, time_limit, memory_mb):
    try:
        done = subprocess.run([binary] + args + ['prog.dl'], cwd=directory, stdin=subprocess.DEVNULL,
                              stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                              timeout=time_limit, preexec_fn=limits(memory_mb, time_limit))
    except subprocess.TimeoutExpired:
        return 'no end within %g s' % time_limit
    if done.returncode < 0:
        return 'ended by signal %d' % -done.returncode
    if done.returncode != 0:
        return 'exit status %d' % done.returncode
    if SANITIZER.search(done.stderr):
        return 'sanitizer report: ' + done.stderr.decode('utf-8', 'replace')[:2000]
    return None


def main():
    parser = argparse.ArgumentParser(description=__doc__.split('\n')[0])
    parser.add_argument('binary')
    parser.add_argument('golden')
    parser.add_argument('--seed', type=int, default=1)
    parser.add_argument('--count', type=int, default=300)
    parser.add_argument('--time-limit', type=float, default=10.0)
    parser.add_argument('--memory-limit', type=int, default=2048, help='MiB of address space, 0 = none')
    parser.add_argument('--keep', default='fuzz-failures')
    options = parser.parse_args()

    binary = os.path.abspath(options.binary)
    corpus = load_corpus(options.golden)
    cheap = [entry for entry in corpus if not entry[2]]
    rng = random.Random(options.seed)
    failures = 0
    work = tempfile.mkdtemp(prefix='tarvolen-fuzz-')
    try:
        for number in range(1, options.count + 1):
            text, args, expensive = rng.choice(corpus)
            other = b'' if expensive else rng.choice(cheap)[0]
            sources = [(text, args, expensive)] if expensive else corpus
            for _ in range(rng.randint(1, 3)):
                text = rng.choice(MUTATIONS)(rng, text, sources)
            if rng.random() < 0.3:
                other = b'~l prog.dl\n' + other
            with open(os.path.join(work, 'prog.dl'), 'wb') as f:
                f.write(text)
            with open(os.path.join(work, 'other.dl'), 'wb') as f:
                f.write(other)
            if rng.random() < 0.5:
                args = ['-nm'] + args
            problem = run_one(binary, work, args, options.time_limit, options.memory_limit)
            if problem is None:
                continue
            failures += 1
            kept = os.path.join(options.keep, 'seed%d-%d' % (options.seed, number))
            os.makedirs(kept, exist_ok=True)
            for name in ('prog.dl', 'other.dl'):
                shutil.copy(os.path.join(work, name), kept)
            with open(os.path.join(kept, 'args'), 'w') as f:
                f.write(' '.join(args) + '\n')
            print('mutant %d (%s): %s' % (number, kept, problem))
    finally:
        shutil.rmtree(work, ignore_errors=True)
    print('%d mutants, %d failed (seed %d)' % (options.count, failures, options.seed))
    return 1 if failures else 0


if __name__ == '__main__':
    sys.exit(main())
