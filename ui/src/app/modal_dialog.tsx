// A modal dialog on the page's own <dialog> element: the rest of the page is inert while it is open,
// Tab and Shift+Tab go round the dialog's own controls, and the focus goes back where it was when
// it closes.
import { useLayoutEffect, useRef, type KeyboardEvent, type ReactNode, type RefObject } from 'react';
import { nextTabStop } from '../lib/focus_trap';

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

const FOCUSABLE = 'a[href], button, input, select, textarea, [tabindex]';

/** The controls of `root` that Tab stops at, in tab order (no positive tab index is used here). */
function tabStops(root: HTMLElement): HTMLElement[] {
  return [...root.querySelectorAll<HTMLElement>(FOCUSABLE)].filter(
    (el) => el.tabIndex >= 0 && !el.matches(':disabled') && el.getClientRects().length > 0 && getComputedStyle(el).visibility !== 'hidden',
  );
}

/**
 * Keeps Tab inside the dialog. The browser would move the focus past the last control to the page
 * behind (inert, so it lands on nothing) before coming back to the first.
 */
function trapTab(e: KeyboardEvent<HTMLDialogElement>) {
  if (e.key !== 'Tab' || e.altKey || e.ctrlKey || e.metaKey || e.defaultPrevented) return;
  e.preventDefault();
  const stops = tabStops(e.currentTarget);
  const next = nextTabStop(stops.length, stops.indexOf(document.activeElement as HTMLElement), e.shiftKey);
  if (next !== null) stops[next]!.focus();
}

/** Where each open dialog gives the focus back: the element that had it when the dialog opened. */
const returnTargets = new WeakMap<HTMLDialogElement, HTMLElement | null>();

/**
 * Where a dialog opening now gives the focus back when it closes. Opened from inside another
 * dialog that is on its way out (the palette's choice opens the kick dialog), the focus goes back
 * where that one would have sent it: its own control is gone by then.
 */
function returnTarget(dialog: HTMLDialogElement): () => HTMLElement | null {
  const before = document.activeElement instanceof HTMLElement ? document.activeElement : null;
  const owner = before?.closest('dialog');
  const further = owner && owner !== dialog ? (returnTargets.get(owner) ?? null) : null;
  returnTargets.set(dialog, before);
  return () => {
    if (before?.isConnected && !before.closest('dialog:not([open])')) return before;
    return further?.isConnected ? further : null;
  };
}

export function ModalDialog({ className, labelledBy, label, testId, onCancel, onBackdrop, initialFocus, children }: ModalDialogProps) {
  const ref = useRef<HTMLDialogElement>(null);
  useLayoutEffect(() => {
    const dialog = ref.current;
    if (!dialog) return undefined;
    const back = returnTarget(dialog);
    if (!dialog.open) dialog.showModal();
    initialFocus?.current?.focus();
    return () => {
      if (dialog.open) dialog.close();
      back()?.focus({ preventScroll: true });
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
      onKeyDown={trapTab}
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
