"""The sound report: measurements of the plug-in through the offline host, their aims, and
the page of pictures."""
