"""python3 tests/rig/model_builder OUT WORD=WAV [WORD=WAV ...]  (see README.md)"""

import os
import sys

if __package__ in (None, ""):
    sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
    from model_builder.build import main
else:
    from .build import main

main()
