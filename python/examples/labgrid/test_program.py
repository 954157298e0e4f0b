"""Programs the environment's core into the Tovarin board's slot, then reads the slot
directory back from the board.

    pytest --lg-env board.yaml test_program.py
"""

import os


def test_the_core_lands_in_its_slot(target):
    tovarin = target.get_driver("TovarinDriver")
    tovarin.load()  # the environment's image into the driver's slot: erased, programmed, verified

    core = target.env.config.get_image_path(tovarin.image)
    slot = tovarin.slots()[tovarin.slot]
    assert slot.state == "core"
    assert slot.size == os.path.getsize(core) + 3  # the slot's header counts its own 3 bytes
