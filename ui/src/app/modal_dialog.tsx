// A modal dialog on the page's own <dialog> element: the rest of the page is inert while it is open,
// and the focus goes back where it was when it closes.
import { useLayoutEffect, useRef, type ReactNode, type RefObject } from 'react';

interface ModalDialogProps {
  className?: string;
  labelledBy?: string;
  label?: string;
  testId?: string;
  /** Escape (the dialog's cancel); the dialog stays until the owner stops rendering it. */
  onCancel(): void;
  /** A click outside the dialog's box, on the backdrop. */
  onBackdrop?(): void;
  /** The element that gets the focus on opening; else the first focusable one. */
  initialFocus?: RefObject<HTMLElement | null>;
  children: ReactNode;
}

export function ModalDialog({ className, labelledBy, label, testId, onCancel, onBackdrop, initialFocus, children }: ModalDialogProps) {
  const ref = useRef<HTMLDialogElement>(null);
  useLayoutEffect(() => {
    const dialog = ref.current;
    if (!dialog) return undefined;
    const before = document.activeElement instanceof HTMLElement ? document.activeElement : null;
    if (!dialog.open) dialog.showModal();
    initialFocus?.current?.focus();
    return () => {
      if (dialog.open) dialog.close();
      if (before?.isConnected) before.focus({ preventScroll: true });
    };
    // Opened once per mount; the owner unmounts the dialog to close it.
  }, []);
  return (
    <dialog
      ref={ref}
      className={`modal-dialog${className ? ` ${className}` : ''}`}
      aria-labelledby={labelledBy}
      aria-label={label}
      data-testid={testId}
      onCancel={(e) => {
        e.preventDefault();
        onCancel();
      }}
      onClick={(e) => {
        if (e.target === e.currentTarget) onBackdrop?.();
      }}
    >
      {children}
    </dialog>
  );
}
