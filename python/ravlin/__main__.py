import sys

try:
    from ravlin.cli import main
except KeyboardInterrupt:
    sys.stderr.write("ravlin: interrupted; nothing was published\n")
    sys.exit(130)

sys.exit(main())
